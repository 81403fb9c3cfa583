// SPDX-License-Identifier: MIT
// The EPUB package reader on package documents written out here: the cover
// item and the spine's reading direction wherever the manifest lets the
// reader find them.
#include "eb_record.h"
#include "eb_record_readers.h"

#include <gtest/gtest.h>

#include <string>

using namespace quelvant;

namespace {

// Feeds short package documents, held as strings, to opf_record and compares the cover reference
// and page progression it leaves in a full_record. A row of k_cases pairs a document, joined from
// k_metadata, items() and literals, with the two expected strings. The parameterised test runs
// once per row and takes its name from the row.
struct package_case {
    const char *name;
    std::string doc;
    const char *cover;            // the cover href, "" for none
    const char *page_progression; // "" for none
};

// Leaves the package element open, so a row appends the closing tag itself or, like
// SpineInAManifestLeftOpen, does without. The cover meta holds the item id 'c', which has to be
// followed into the manifest to reach c.jpg.
const std::string k_metadata = "<package version='3.0'><metadata><dc:title>T</dc:title>"
                               "<meta name='cover' content='c'/></metadata>";

std::string items(int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += "<item id='t" + std::to_string(i) + "' href='t.xhtml' media-type='text/html'/>";
    return out;
}

// Must stay below k_metadata: both are built at start-up, in order of definition within this
// source file. Where a row has two spines with opposite directions, the first one is expected to
// win.
const package_case k_cases[] = {
    {"SpineAfterTheCover",
     k_metadata + "<manifest>" + items(3) + "<item id='c' href='c.jpg' media-type='image/jpeg'/>" +
         items(50) + "</manifest><spine page-progression-direction='rtl'/></package>",
     "c.jpg", "rtl"},
    {"FirstImageReadToTheEnd",
     "<package><metadata/><manifest>" + items(2) +
         "<item id='i' href='i.png' media-type='image/png'/>" + items(2) +
         "</manifest><spine page-progression-direction='ltr'/><spine "
         "page-progression-direction='rtl'/></package>",
     "i.png", "ltr"},
    {"SpineBeforeTheManifest",
     k_metadata + "<spine page-progression-direction='rtl'/><manifest>" +
         "<item id='c' href='c.jpg' media-type='image/jpeg'/></manifest>" +
         "<spine page-progression-direction='ltr'/></package>",
     "c.jpg", "rtl"},
    {"SpineInAManifestLeftOpen",
     k_metadata + "<manifest><item id='c' href='c.jpg' media-type='image/jpeg'/>" + items(2) +
         "<spine page-progression-direction='rtl'/>",
     "c.jpg", "rtl"},
    {"PrefixedElements",
     "<opf:package><opf:metadata><opf:meta name='cover' content='c'/></opf:metadata>"
     "<opf:manifest><opf:item id='c' href='c.jpg' media-type='image/jpeg'/>" +
         items(2) + "</opf:manifest><opf:spine page-progression-direction='rtl'/>",
     "c.jpg", "rtl"},
    {"ManifestBeforeTheMetadata",
     "<package><manifest>" + items(2) +
         "<item id='c' href='c.jpg' media-type='image/jpeg'/></manifest>" +
         "<spine page-progression-direction='rtl'/><metadata><meta name='cover' "
         "content='c'/></metadata></package>",
     "c.jpg", "rtl"},
    {"NoSpine",
     k_metadata + "<manifest><item id='c' href='c.jpg' media-type='image/jpeg'/>" +
         "</manifest></package>",
     "c.jpg", ""},
};

class PackageCover : public testing::TestWithParam<package_case> {};

TEST_P(PackageCover, AndReadingDirection) {
    const package_case &c = GetParam();
    full_record b;
    opf_record(b, c.doc);
    // An absent field and an empty one compare alike here, both matching "".
    EXPECT_EQ(b.cover_info.ref.value_or(""), c.cover);
    EXPECT_EQ(b.page_progression.value_or(""), c.page_progression);
}

INSTANTIATE_TEST_SUITE_P(Packages, PackageCover, testing::ValuesIn(k_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
