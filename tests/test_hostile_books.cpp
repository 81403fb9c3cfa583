// SPDX-License-Identifier: MIT
// Books and lists written to attack the readers: encryption manifests spelled
// as XML allows, UTF-16 documents, documents whose scans would restart for
// every element, long messages and names that are not UTF-8. The large
// families here finish at once when every scan is linear; a scan that
// restarts per element makes them run for minutes, past the test's timeout.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "epub_gen.h"
#include "fb2_gen.h"
#include "gen_common.h"
#include "hostile_gen.h"
#include "mobi_gen.h"
#include "test_util.h"
#include "zip_gen.h"

#include "eb_utf8.h"

namespace {

using testutil::meta_holder;
using testutil::parse_with;
using testutil::str;
using testutil::temp_dir;

// The last two URIs name font methods, which leave a book readable. The first stands for real
// protection, so swapping one for the other in a case flips its expected verdict.
const std::string k_aes = "http://www.w3.org/2001/04/xmlenc#aes128-cbc";
const std::string k_idpf = "http://www.idpf.org/2008/embedding";
const std::string k_adobe = "http://ns.adobe.com/pdf/enc#RC";
// This text is compared whole with the reader's message, so any change of wording there must be
// made here too.
const char k_drm_message[] = "DRM protected EPUB (encryption.xml present); will not decrypt";

// A copy of what one reader call left behind. The strings are owned here, so a reading outlives
// the eb_meta it came from and two readings can be compared side by side. A missing string shows
// up as "<null>", which keeps it apart from an empty one.
struct reading {
    int rc = 0;
    int drm = 0;
    std::string error, title, author, language, series, series_index;
    int has_cover = 0;
    std::string cover;
};

// Runs any of the memory readers, since they share one signature, and copies every result out
// before m goes out of scope. The fields are copied on failure as well, so tests can check what a
// refused book leaves behind.
reading read_with(int (*reader)(const char *, size_t, eb_meta *, int), std::string_view bytes) {
    meta_holder m;
    // Without this, a message from an earlier reading could end up in r.error and pass for one of
    // this call.
    eb_clear_error();
    reading r;
    r.rc = parse_with(reader, bytes, m.get(), 1);
    r.error = testutil::last_error();
    r.drm = m->drm;
    r.title = str(m->title);
    r.author = str(m->author);
    r.language = str(m->language);
    r.series = str(m->series);
    r.series_index = str(m->series_index);
    r.has_cover = m->has_cover;
    // The cover is copied by length because image bytes may hold NULs. With no data r.cover stays
    // empty, so has_cover is kept as a separate fact.
    if (m->cover_data)
        r.cover.assign(reinterpret_cast<const char *>(m->cover_data), m->cover_len);
    return r;
}

reading read_epub(std::string_view bytes) {
    return read_with(eb_parse_epub, bytes);
}

// A package document naming the generator's cover image.
std::string package_with_cover() {
    // The author given here is the one the readable manifest cases look for, and the id, href and
    // cover-image property lead to the picture they compare.
    return ebgen::package_document(
        "<dc:creator>Ann Lee</dc:creator><dc:language>en</dc:language>",
        "<item id=\"cover-image\" href=\"images/cover.jpg\" media-type=\"image/jpeg\" "
        "properties=\"cover-image\"/>");
}

// ---- fault 1: the encryption manifest read as XML allows ---------------------

enum class manifest_encoding { utf8, utf16le, utf16be, utf16le_no_bom };

// One row of the manifest table. The text in what is both the printed form of the row and the
// source of its test name, so two rows must still differ once punctuation has become underscores.
struct manifest_case {
    const char *what;
    ebgen::algorithm_spelling spelling;
    std::string algorithm;
    manifest_encoding encoding;
    bool protects;
};

// Turns the finished manifest text into the bytes stored in the book. It runs after the spelling
// is applied, so each spelling can be paired with each encoding.
std::string encoded(const std::string &utf8, manifest_encoding e) {
    switch (e) {
    case manifest_encoding::utf8:
        return utf8;
    case manifest_encoding::utf16le:
        return ebgen::utf16_of(utf8, false);
    case manifest_encoding::utf16be:
        return ebgen::utf16_of(utf8, true);
    case manifest_encoding::utf16le_no_bom:
        // The second false leaves out the byte-order mark, so the reader has only the bytes
        // themselves to tell the encoding by.
        return ebgen::utf16_of(utf8, false, false);
    }
    return utf8;
}

// GoogleTest prints a failing parameter through this operator, which it finds because it sits in
// the namespace of the type. Without it the report would show the raw bytes of the struct.
std::ostream &operator<<(std::ostream &os, const manifest_case &c) {
    return os << c.what;
}

class EpubManifestSpelling : public ::testing::TestWithParam<manifest_case> {};

// The package is the same for each row, so only the manifest can change the outcome. Both branches
// check rc and drm together, because a book that merely failed to parse would also give -1.
TEST_P(EpubManifestSpelling, DrmVerdictFollowsTheAlgorithm) {
    const manifest_case &c = GetParam();
    std::string manifest = encoded(ebgen::spelled_manifest(c.spelling, c.algorithm), c.encoding);
    std::string book = ebgen::epub_from_documents(package_with_cover(), manifest);
    reading r = read_epub(book);
    if (c.protects) {
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.drm, 1);
        EXPECT_EQ(r.error, k_drm_message);
        // The package does name a title, so a null here shows that a refused book gives away no
        // metadata.
        EXPECT_EQ(r.title, "<null>");
        EXPECT_TRUE(r.cover.empty());
    } else {
        EXPECT_EQ(r.rc, 0) << r.error;
        EXPECT_EQ(r.drm, 0);
        EXPECT_EQ(r.title, "Hostile");
        EXPECT_EQ(r.author, "Ann Lee");
        // The bytes are compared, not just has_cover, so a cover that is found but wrongly
        // extracted fails too.
        EXPECT_EQ(r.cover, ebgen::tiny_jpeg(5));
    }
}

using ebgen::algorithm_spelling;
using enc = manifest_encoding;

// The aes rows must all be refused however the attribute is spelled or encoded. Three rows that
// are given a font URI are refused as well: the value is unterminated, absent, or in a tag that
// never ends, and a method that cannot be read counts as protection. The remaining font rows show
// that odd but legal spelling alone does not cost a reader the book.
INSTANTIATE_TEST_SUITE_P(
    Manifests, EpubManifestSpelling,
    ::testing::Values(
        manifest_case{"aes, blanks around =", algorithm_spelling::spaces, k_aes, enc::utf8, true},
        manifest_case{"aes, line break before =", algorithm_spelling::line_break, k_aes, enc::utf8,
                      true},
        manifest_case{"aes, tabs and CRLF, single quote", algorithm_spelling::tabs_and_lines, k_aes,
                      enc::utf8, true},
        manifest_case{"aes, single quote", algorithm_spelling::single_quote, k_aes, enc::utf8,
                      true},
        manifest_case{"aes, UTF-16LE", algorithm_spelling::plain, k_aes, enc::utf16le, true},
        manifest_case{"aes, UTF-16BE", algorithm_spelling::plain, k_aes, enc::utf16be, true},
        manifest_case{"aes, UTF-16LE without BOM", algorithm_spelling::plain, k_aes,
                      enc::utf16le_no_bom, true},
        manifest_case{"aes, UTF-16BE, blanks", algorithm_spelling::spaces, k_aes, enc::utf16be,
                      true},
        manifest_case{"font, unterminated value", algorithm_spelling::unterminated, k_idpf,
                      enc::utf8, true},
        manifest_case{"no value after =", algorithm_spelling::no_value, k_idpf, enc::utf8, true},
        manifest_case{"font, tag never ends", algorithm_spelling::no_gt, k_idpf, enc::utf8, true},
        manifest_case{"font, blanks around =", algorithm_spelling::spaces, k_idpf, enc::utf8,
                      false},
        manifest_case{"font, line break", algorithm_spelling::line_break, k_adobe, enc::utf8,
                      false},
        manifest_case{"font, tabs and CRLF", algorithm_spelling::tabs_and_lines, k_idpf, enc::utf8,
                      false},
        manifest_case{"font, UTF-16LE", algorithm_spelling::plain, k_idpf, enc::utf16le, false},
        manifest_case{"font, UTF-16BE, blanks", algorithm_spelling::spaces, k_adobe, enc::utf16be,
                      false}),
    [](const ::testing::TestParamInfo<manifest_case> &info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so "aes,
        // UTF-16LE" becomes "aes__UTF_16LE". The cast to unsigned char is needed because isalnum
        // is undefined for negative values other than EOF.
        std::string name;
        for (const char *p = info.param.what; *p; ++p)
            name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
        return name;
    });

// The parameterized tests register as Manifests/EpubManifestSpelling, so this plain TEST can share
// the name without using the fixture. It goes through a file on disk and the public extraction
// call, where the rows above parse from memory.
TEST(EpubManifestSpelling, ProtectedBookGivesNoCoverFile) {
    std::string manifest = ebgen::spelled_manifest(algorithm_spelling::line_break, k_aes);
    temp_dir d;
    std::string path =
        d.write("drm.epub", ebgen::epub_from_documents(package_with_cover(), manifest));
    std::string out = d.path() + "/cover.jpg";
    EXPECT_EQ(ebook_extract_cover(path.c_str(), out.c_str()), -1);
    EXPECT_EQ(testutil::last_error(), k_drm_message);
    // The refusal has to come before anything is written, so nothing may be readable at the output
    // path.
    EXPECT_FALSE(testutil::read_file(out).has_value());
}

// Comments, CDATA sections and processing instructions hold no markup; one
// that never ends hides nothing.
TEST(EpubManifestSpelling, SectionsWithoutMarkup) {
    const std::string aes = "<EncryptionMethod Algorithm=\"" + k_aes + "\"/>";
    // In the first three rows the method lies wholly inside a section and so does not count, which
    // leaves an EncryptedData without any method, and the book still reads. In the last two the
    // method is live markup, once because the comment has no end and once because the comment
    // ended before it.
    const struct {
        const char *what;
        std::string inside;
        bool protects;
    } cases[] = {
        {"method in a comment", "<!-- " + aes + " -->", false},
        {"method in CDATA", "<![CDATA[" + aes + "]]>", false},
        {"method in a processing instruction", "<?note " + aes + "?>", false},
        {"method after an unended comment", "<!-- " + aes, true},
        {"method after a comment", "<!-- x -->" + aes, true},
    };
    for (const auto &c : cases) {
        std::string manifest = "<?xml version=\"1.0\"?>\n<encryption><EncryptedData>" + c.inside +
                               "</EncryptedData></encryption>";
        reading r = read_epub(ebgen::epub_from_documents(package_with_cover(), manifest));
        EXPECT_EQ(r.drm, c.protects ? 1 : 0) << c.what;
        EXPECT_EQ(r.rc, c.protects ? -1 : 0) << c.what;
    }
}

// ---- fault 2: unclosed metas ---------------------------------------------------

constexpr size_t k_huge = 300000;

class EpubOpfFamily : public ::testing::TestWithParam<ebgen::opf_family> {};

// The families differ in which element is repeated, but none may yield a series, an index or a
// cover. The title must still be found, so giving up on a large package is no way to pass.
TEST_P(EpubOpfFamily, ReadsInOnePass) {
    reading r = read_epub(ebgen::epub_from_documents(ebgen::hostile_opf(GetParam(), k_huge)));
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.title, "Hostile");
    EXPECT_EQ(r.series, "<null>");
    EXPECT_EQ(r.series_index, "<null>");
    EXPECT_EQ(r.has_cover, 0);
}

// No name generator is given, so the tests are numbered in this order: group_position is /0 and
// items is /5. A family added in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Families, EpubOpfFamily,
    ::testing::Values(ebgen::opf_family::group_position, ebgen::opf_family::collection,
                      ebgen::opf_family::cover_name, ebgen::opf_family::cover_property,
                      ebgen::opf_family::nested_open, ebgen::opf_family::items));

// Unclosed, nested and oddly closed metas: the values the reader has always
// given for them, which the one-pass reading keeps.
TEST(EpubOpfFamily, UnclosedMetasKeepTheirValues) {
    // The strings series and index hold the exact text expected, "<null>" included, while cover is
    // compared with has_cover alone and not with any picture bytes.
    struct meta_case {
        const char *what;
        std::string metadata;
        std::string series, index;
        bool cover;
    };
    const std::string gp = "<meta property=\"group-position\">";
    const std::string coll = "<meta property=\"belongs-to-collection\">";
    // A start tag ends at its first '>', even inside quotes. For x="</meta>">7</meta> that is the
    // '>' of the quoted end tag, so the value begins right after it and is ">7 with its stray
    // quote. With x="<meta "> the first '>' is the real one and the value is 7. An unclosed meta
    // gives nothing, as in the row where 3 is passed over for 4, and a value that decodes to
    // nothing or is blank lets a later meta supply it.
    const meta_case cases[] = {
        {"unclosed, then closed", gp + gp + "5</meta>", "<null>", "5", false},
        {"nested self-closed meta", gp + "<meta name=\"x\"/>3" + gp + "4</meta>", "<null>", "4",
         false},
        {"a start tag inside an attribute",
         "<meta property=\"group-position\" x=\"<meta \">7</meta>", "<null>", "7", false},
        {"an end tag inside an attribute",
         "<meta property=\"group-position\" x=\"</meta>\">7</meta>", "<null>", "\">7", false},
        {"nothing but a NUL reference", coll + "&#0;</meta>" + coll + "S</meta>", "S", "<null>",
         false},
        {"end tag without its own '>'", gp + "9</meta", "<null>", "9</meta", false},
        {"many unclosed, the last closed", gp + gp + gp + gp + "&#0;</meta>" + gp + "2</meta>",
         "<null>", "2", false},
        {"unclosed collection around a closed index", coll + gp + "6</meta>", "<null>", "6", false},
        {"blank cover text gives way",
         "<meta property=\"cover\"> </meta><meta property=\"cover\">cover-image</meta>", "<null>",
         "<null>", true},
        {"unclosed cover text", "<meta property=\"cover\">cover-image", "<null>", "<null>", false},
    };
    for (const auto &c : cases) {
        // The text/plain type keeps this item from being taken as a cover by itself: rows without
        // cover text expect has_cover 0 with the same manifest. Only a closed meta naming the id
        // can make it 1.
        std::string manifest = "<item id=\"cover-image\" href=\"images/cover.jpg\" "
                               "media-type=\"text/plain\"/>";
        reading r =
            read_epub(ebgen::epub_from_documents(ebgen::package_document(c.metadata, manifest)));
        // A failed ASSERT leaves the whole test, so the rows after it are not run, whereas the
        // EXPECT checks below let the loop go on.
        ASSERT_EQ(r.rc, 0) << c.what;
        EXPECT_EQ(r.series, c.series) << c.what;
        EXPECT_EQ(r.series_index, c.index) << c.what;
        EXPECT_EQ(r.has_cover, c.cover ? 1 : 0) << c.what;
    }
}

// ---- fault 3: method tags without '>' -------------------------------------------

TEST(EpubManifestFamily, UnendedMethodsAreDrmAtOnce) {
    // One unended tag already settles the verdict, as the no_gt row shows. The size is there for
    // the search for a '>' that is never found, which must not be repeated for each tag.
    std::string manifest = ebgen::hostile_manifest(ebgen::manifest_family::open_methods, 1000000);
    reading r = read_epub(ebgen::epub_from_documents(package_with_cover(), manifest));
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.drm, 1);
    EXPECT_EQ(r.error, k_drm_message);
}

// The counterpart of the test above: here no method settles the matter early, so the reader must
// get through all of them before it can call the book readable.
TEST(EpubManifestFamily, ManyFontMethodsAreRead) {
    for (auto family :
         {ebgen::manifest_family::font_methods, ebgen::manifest_family::spaced_methods}) {
        std::string manifest = ebgen::hostile_manifest(family, 100000);
        reading r = read_epub(ebgen::epub_from_documents(package_with_cover(), manifest));
        EXPECT_EQ(r.rc, 0) << r.error;
        EXPECT_EQ(r.drm, 0);
    }
}

// ---- fault 5: unmatched braces ----------------------------------------------------

TEST(RenameTemplateFamily, UnmatchedBracesAreDroppedInOnePass) {
    // The title placeholder comes first so that the plan has something to show: what is left once
    // the braces are dropped is exactly "A", plus the extension.
    std::string pattern = "{title}" + ebgen::unmatched_brace_template(8000000);
    auto plan = testutil::take(ebook_rename_plan("[{\"title\":\"A\"}]", pattern.c_str()));
    ASSERT_TRUE(plan.has_value()) << testutil::last_error();
    EXPECT_EQ(*plan, "[{\"from\":\"A.epub\",\"to\":\"A.epub\",\"to_name\":\"A.epub\","
                     "\"rename\":false}]");
}

// ---- fault 6: long messages and names that are not UTF-8 -------------------------

TEST(ErrorSlot, LongMessageIsCutOnACharacterBoundary) {
    temp_dir d;
    std::string path = d.write("long.epub", ebgen::epub_with_long_missing_path(300));
    EXPECT_FALSE(testutil::info(path).has_value());
    std::string msg = testutil::last_error();
    EXPECT_EQ(msg.rfind("missing zip entry: a\xC3\xA9", 0), 0u) << msg;
    EXPECT_TRUE(quelvant::is_valid_utf8(msg));
    // "missing zip entry: a" and as many whole characters as fit in 511 bytes.
    EXPECT_EQ(msg.size(), 20u + 2 * 245);
}

// A directory with a long message, a file name in Latin-1 and a MOBI whose
// title is Latin-1 bytes in a book that says UTF-8: the plan of its scan
// names every book, keeping the bytes of "from".
TEST(RenameOfScan, EveryBookOfAnOddDirectoryIsPlanned) {
    // The file names below hold bytes that are not UTF-8, so the test needs a file system that
    // takes such names as they are.
    temp_dir d;
    d.write("long.epub", ebgen::epub_with_long_missing_path(300));
    d.write("caf\xE9.epub", ebgen::sample_epub2());
    ebgen::mobi_params m = ebgen::sample_mobi_params(false);
    m.full_name = "Caf\xE9 Noir";
    d.write("latin.mobi", ebgen::build_mobi(m));
    // The scan's JSON goes straight into the plan, raw Latin-1 bytes included. The two calls must
    // agree on what a string may hold, or one odd file would make the whole directory impossible
    // to plan.
    auto scan = testutil::take(ebook_scan_dir(d.path().c_str()));
    ASSERT_TRUE(scan.has_value());
    auto plan = testutil::take(ebook_rename_plan(scan->c_str(), "{title}"));
    ASSERT_TRUE(plan.has_value()) << testutil::last_error();
    // The old name has to keep its exact bytes, since a repaired spelling would no longer match
    // the file on disk. New names are free to change, so in the title of the MOBI the same byte
    // turns into '_'.
    EXPECT_NE(plan->find("\"from\":\"" + d.path() + "/caf\xE9.epub\""), std::string::npos);
    EXPECT_NE(plan->find("\"to_name\":\"Caf_ Noir.mobi\""), std::string::npos) << *plan;
    // The book with the missing entry has no title to offer, yet it still gets its place in the
    // plan.
    EXPECT_NE(plan->find("\"to_name\":\"untitled.epub\""), std::string::npos) << *plan;
    EXPECT_NE(plan->find("\"to_name\":\"The Clockmaker's Apprentice.epub\""), std::string::npos);
}

TEST(RenameOfScan, BytesThatAreNotUtf8InsideStrings) {
    struct accepted_case {
        std::string files_json, to_name;
    };
    // The null pattern selects the default of author, dash and title, with "Unknown" and
    // "untitled" for missing parts. A bad byte inside a name becomes '_', as in "Caf_ Noir", but
    // at the end of a name it leaves nothing, as in "Ren". The bytes ED A0 80 would encode a
    // surrogate, which UTF-8 forbids.
    const accepted_case cases[] = {
        {"[\"\xFF\"]", "Unknown - untitled"},
        {"[\"\xED\xA0\x80\"]", "Unknown - untitled"},
        {"[{\"title\":\"Caf\xE9\"}]", "Unknown - Caf.epub"},
        {"[{\"title\":\"Caf\xE9 Noir\",\"author\":\"Ren\xE9\"}]", "Ren - Caf_ Noir.epub"},
        {"[{\"path\":\"/d/\xE9t\xE9.fb2\",\"title\":\"A\"}]", "Unknown - A.fb2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.files_json);
        auto plan = testutil::take(ebook_rename_plan(c.files_json.c_str(), nullptr));
        ASSERT_TRUE(plan.has_value()) << testutil::last_error();
        // Only the start of the new name is matched, without a closing quote, so rows that leave
        // out the extension still pass.
        EXPECT_NE(plan->find("\"to_name\":\"" + c.to_name), std::string::npos) << *plan;
    }
    // The last row is checked again in full: the bytes E9 stay in "from", while the directory and
    // the .fb2 extension carry over to the new name.
    auto plan = testutil::take(
        ebook_rename_plan("[{\"path\":\"/d/\xE9t\xE9.fb2\",\"title\":\"A\"}]", nullptr));
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(*plan, "[{\"from\":\"/d/\xE9t\xE9.fb2\",\"to\":\"/d/Unknown - A.fb2\","
                     "\"to_name\":\"Unknown - A.fb2\",\"rename\":false}]");
}

TEST(RenameOfScan, OtherFaultsStayInvalid) {
    // Tolerance for odd bytes ends at the quotes. Four rows put them outside a string, one of them
    // as a well-formed two-byte character. The row with the odd key fails for its trailing comma,
    // and the last for a raw control character, which JSON does not allow in a string.
    for (const char *bad : {"[\xE9]", "[\"a\"]\xFF", "[\"a\" \xC3\xA9]", "\xFF[]",
                            "[{\"t\xE9\":1,}]", "[\"\x01\"]"}) {
        SCOPED_TRACE(bad);
        // The old message is set anew for each row, so the check below proves that this very call
        // replaced it.
        eb_set_error("stale");
        EXPECT_EQ(ebook_rename_plan(bad, nullptr), nullptr);
        EXPECT_EQ(testutil::last_error(), "invalid files_json");
    }
}

// ---- mend M6b: UTF-16 documents ------------------------------------------------------

struct utf16_case {
    // This text becomes the test name unchanged, so it may hold only letters, digits and
    // underscores.
    const char *what;
    bool big_endian;
    bool bom;
};

std::ostream &operator<<(std::ostream &os, const utf16_case &c) {
    return os << c.what;
}

// A book read from its UTF-16 form gives what its UTF-8 form gives, and that
// is a whole book.
void expect_same_book(const reading &got, const reading &want) {
    // An ASSERT in a helper returns from the helper alone. The caller carries on, which does no
    // harm as long as this call comes last in the test.
    ASSERT_EQ(got.rc, 0) << got.error;
    EXPECT_EQ(got.title, want.title);
    // Two readings that both came out empty would be equal, so the title and the cover are also
    // required to be present.
    EXPECT_NE(got.title, "<null>");
    EXPECT_EQ(got.author, want.author);
    EXPECT_EQ(got.language, want.language);
    EXPECT_EQ(got.series, want.series);
    EXPECT_EQ(got.series_index, want.series_index);
    EXPECT_EQ(got.cover, want.cover);
    EXPECT_FALSE(got.cover.empty());
}

class Utf16Documents : public ::testing::TestWithParam<utf16_case> {};

TEST_P(Utf16Documents, Fb2ReadsAsItsUtf8Form) {
    ebgen::fb2_params p = ebgen::sample_fb2_params();
    // Both forms carry the UTF-16 declaration, so the UTF-8 bytes read for comparison contradict
    // it and must still be read as UTF-8.
    p.encoding = "UTF-16";
    std::string utf8 = ebgen::build_fb2(p);
    reading want = read_with(eb_parse_fb2, utf8);
    reading got =
        read_with(eb_parse_fb2, ebgen::utf16_of(utf8, GetParam().big_endian, GetParam().bom));
    expect_same_book(got, want);
}

TEST_P(Utf16Documents, EpubDocumentsReadAsTheirUtf8Form) {
    ebgen::epub_params p = ebgen::sample_epub3_params();
    // A font manifest makes encryption.xml part of the book without protecting it. If its UTF-16
    // form could not be read, the book would be refused instead of matching its UTF-8 form.
    p.encryption = ebgen::epub_encryption::font_idpf;
    p.opf_encoding = "UTF-16";
    std::vector<ebgen::zip_member> members = ebgen::epub_members(p);
    reading want = read_epub(ebgen::build_zip(members));
    // Only the three XML documents needed to open the book are converted. The other members, the
    // cover among them, stay as built, so the covers can be compared byte for byte.
    for (auto &m : members)
        if (m.name == "META-INF/container.xml" || m.name == "META-INF/encryption.xml" ||
            m.name == p.opf_path)
            m = ebgen::make_member(m.name,
                                   ebgen::utf16_of(m.data, GetParam().big_endian, GetParam().bom));
    reading got = read_epub(ebgen::build_zip(members));
    expect_same_book(got, want);
}

// Only the manifest is converted here. A reader that saw no method in the UTF-16 bytes would open
// the book as if it were unprotected.
TEST_P(Utf16Documents, DrmManifestInUtf16IsSeen) {
    ebgen::epub_params p = ebgen::sample_epub2_params();
    p.encryption = ebgen::epub_encryption::drm;
    std::vector<ebgen::zip_member> members = ebgen::epub_members(p);
    for (auto &m : members)
        if (m.name == "META-INF/encryption.xml")
            m = ebgen::make_member(m.name,
                                   ebgen::utf16_of(m.data, GetParam().big_endian, GetParam().bom));
    reading r = read_epub(ebgen::build_zip(members));
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.drm, 1);
}

// The byte-order mark decides: a declaration of a single-byte encoding in a
// UTF-16 document converts nothing a second time.
TEST_P(Utf16Documents, DeclarationDoesNotConvertAgain) {
    ebgen::fb2_params p = ebgen::sample_fb2_params();
    p.encoding = "windows-1251";
    // Five letters in ten bytes. Read a second time as windows-1251, each byte would become a
    // character of its own and the title would double in length.
    p.title = "\xD0\x9A\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB0"; // Книга, as UTF-8
    std::string utf16 = ebgen::utf16_of(ebgen::build_fb2(p), GetParam().big_endian);
    reading r = read_with(eb_parse_fb2, utf16);
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.title, p.title);
    std::string opf = ebgen::package_document("<dc:creator>\xC3\x89mile</dc:creator>");
    // The 5 is the length of "UTF-8". The package text must contain that declaration, because
    // replace throws when find returns npos.
    opf.replace(opf.find("UTF-8"), 5, "windows-1252");
    reading e = read_epub(ebgen::epub_from_documents(ebgen::utf16_of(opf, GetParam().big_endian)));
    ASSERT_EQ(e.rc, 0) << e.error;
    // The bytes C3 89 are one letter in UTF-8 but two characters in windows-1252, so a second
    // conversion would change the name.
    EXPECT_EQ(e.author, "\xC3\x89mile");
}

INSTANTIATE_TEST_SUITE_P(Encodings, Utf16Documents,
                         ::testing::Values(utf16_case{"LE", false, true},
                                           utf16_case{"BE", true, true}),
                         [](const ::testing::TestParamInfo<utf16_case> &info) {
                             return std::string(info.param.what);
                         });

} // namespace
