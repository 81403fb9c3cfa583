// SPDX-License-Identifier: MIT
// FB2 books larger than the positioned reader's piece (256 KiB): ebook_info
// and ebook_metadata read the description from the head, the rest in pieces
// and, for the record's cover facts, the end of the book, and must give what
// the whole-buffer reader gives, byte for byte, wherever the markers, the
// NULs, the ends of the description and the cover binary fall.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fb2_gen.h"
#include "gen_common.h"
#include "hostile_gen.h"
#include "images.h"
#include "test_util.h"

using ebgen::build_fb2;
using ebgen::fb2_params;

namespace {

constexpr size_t k_piece = 256 * 1024;

fb2_params large_book(size_t size = 3 * k_piece) {
    fb2_params p;
    p.title = "Tides &amp; Shoals";
    p.authors = {{"Ann", "", "Lee", ""}};
    p.sequence_name = "Sea";
    p.sequence_number = "3";
    p.cover = ebgen::make_picture(ebgen::picture_of(ebgen::picture_format::jpeg, 33, 44));
    p.body_size = size;
    return p;
}

// The document with a binary of n bytes after the cover's, the last one.
std::string with_binary_after_cover(std::string doc, size_t n) {
    std::string binary = " <binary id=\"late.png\" content-type=\"image/png\">\n" +
                         ebgen::fb2_base64(std::string(n, 'x')) + "\n</binary>\n";
    return doc.insert(doc.rfind("</FictionBook>"), binary);
}

// The document with text put in at byte `at`.
std::string with_at(std::string doc, size_t at, const std::string &text) {
    return doc.insert(at, text);
}

// The large book with a comment before `tag` ("</title-info>", or
// "</coverpage>", put in the annotation) sized so that the tag ends `before`
// bytes before the end of the head (after it, for a negative value).
std::string with_end_near_head_end(const std::string &tag, long before) {
    fb2_params p = large_book();
    std::string &room = tag == "</coverpage>" ? p.annotation : p.extra_title_info;
    const size_t end = build_fb2(p).find(tag) + tag.size();
    const size_t want = static_cast<size_t>(static_cast<long>(k_piece) - before);
    room += "<!--" + std::string(want - end - 7, '.') + "-->";
    return build_fb2(p);
}

// The large book whose cover page is opened in title-info and never closed
// there, with no image in it.
std::string unclosed_cover_page() {
    std::string doc = build_fb2(large_book());
    const std::string page = "<coverpage><image l:href=\"#cover.jpg\"/></coverpage>";
    return doc.replace(doc.find(page), page.size(), "<coverpage>");
}

struct source_case {
    std::string name;
    std::function<std::string()> build;
};

std::vector<source_case> cases() {
    std::vector<source_case> all = {
        {"plain", [] { return build_fb2(large_book()); }},
        {"exactly_one_piece",
         [] { return build_fb2(large_book()).substr(0, k_piece - 21) + "</body></FictionBook>"; }},
        {"one_piece_and_a_byte",
         [] {
             return build_fb2(large_book()).substr(0, k_piece - 21) + "</body></FictionBook>\n";
         }},
        {"marker_in_the_head",
         [] {
             fb2_params p = large_book();
             p.encrypted_element = true;
             return build_fb2(p);
         }},
        {"marker_at_the_end", [] { return build_fb2(large_book()) + "<encrypted"; }},
        {"marker_after_a_nul_in_the_head",
         [] {
             return with_at(build_fb2(large_book()), 2000, std::string(1, '\0')) + "<encrypted";
         }},
        {"nul_after_the_marker",
         [] {
             return with_at(with_at(build_fb2(large_book()), 3 * k_piece / 2, "<encrypted"),
                            3 * k_piece / 2 + 40, std::string(1, '\0'));
         }},
        {"no_title_info_in_the_head",
         [] {
             fb2_params p = large_book();
             std::string doc = build_fb2(p);
             return with_at(doc, doc.find("<description>"),
                            "<stylesheet>" + std::string(k_piece, 's') + "</stylesheet>");
         }},
        {"unclosed_title_info",
         [] {
             fb2_params p = large_book();
             p.title_info_end = false;
             return build_fb2(p);
         }},
        {"capitalised_title_info",
         [] {
             fb2_params p = large_book();
             p.capitalised_title_info = true;
             return build_fb2(p);
         }},
        {"no_cover_page",
         [] {
             fb2_params p = large_book();
             p.cover.clear();
             return build_fb2(p);
         }},
        {"cover_page_closed_past_the_head",
         [] {
             std::string doc = build_fb2(large_book());
             size_t page = doc.find("<coverpage>") + 11;
             return with_at(doc, page, "<!--" + std::string(k_piece, 'c') + "-->");
         }},
        // The cover page is not closed inside title-info: its end, and the
        // image's, are looked for to the end of the document.
        {"cover_page_ends_past_the_head",
         [] {
             std::string doc = unclosed_cover_page();
             return with_at(doc, k_piece + 1000, "<image l:href=\"#cover.jpg\"/></coverpage>");
         }},
        {"cover_image_tag_ends_past_the_head",
         [] {
             std::string doc = unclosed_cover_page();
             return with_at(doc, k_piece - 300,
                            "<image l:href=\"#cover.jpg\" alt=\"" + std::string(1000, 'a') +
                                "\"/></coverpage>");
         }},
        {"cover_image_tag_without_its_end",
         [] {
             std::string doc = unclosed_cover_page();
             return with_at(doc, doc.find("<coverpage>") + 11,
                            "<image l:href=\"#cover.jpg\" </coverpage>");
         }},
        // The full record: its description element, and the cover binary
        // looked for from the end.
        {"description_unclosed",
         [] {
             std::string doc = build_fb2(large_book());
             return doc.erase(doc.find("</description>"), 14);
         }},
        {"description_closed_past_the_head",
         [] {
             fb2_params p = large_book();
             p.extra_description = "<!--" + std::string(k_piece, 'd') +
                                   "--><publish-info><publisher>Late House</publisher>"
                                   "</publish-info>";
             return build_fb2(p);
         }},
        {"binary_after_the_cover",
         [] { return with_binary_after_cover(build_fb2(large_book()), 4000); }},
        {"cover_three_megabytes_from_the_end",
         [] { return with_binary_after_cover(build_fb2(large_book()), 3u << 20); }},
        {"cover_twenty_megabytes_from_the_end",
         [] { return with_binary_after_cover(build_fb2(large_book()), 20u << 20); }},
        {"cover_binary_missing",
         [] {
             std::string doc = build_fb2(large_book());
             size_t at = doc.find("<binary id=\"cover.jpg\"");
             return doc.replace(at, 22, "<binary id=\"other.jpg\"");
         }},
        {"cover_binary_missing_after_a_large_one",
         [] {
             std::string doc = with_binary_after_cover(build_fb2(large_book()), 2u << 20);
             size_t at = doc.find("<binary id=\"cover.jpg\"");
             return doc.replace(at, 22, "<binary id=\"other.jpg\"");
         }},
        {"windows_1251",
         [] {
             fb2_params p = large_book();
             p.encoding = "windows-1251";
             p.title = "\xC2\xEE\xE9\xED\xE0";
             return build_fb2(p);
         }},
        {"utf16", [] { return ebgen::utf16_of(build_fb2(large_book()), false); }},
    };
    for (const char *marker : {"<encrypted", "FictionBookEncryption"})
        for (size_t boundary : {k_piece, 2 * k_piece})
            for (size_t back = 0; back <= 22; ++back)
                all.push_back({std::string(marker + (marker[0] == '<')) + "_ending_" +
                                   std::to_string(back) + "_before_" + std::to_string(boundary),
                               [marker, boundary, back] {
                                   size_t at = boundary + back - std::strlen(marker);
                                   return with_at(build_fb2(large_book()), at, marker);
                               }});
    for (long before : {200L, 65L, 64L, 63L, 20L, 1L, 0L, -1L, -30L})
        for (const char *tag : {"</title-info>", "</coverpage>"})
            all.push_back(
                {std::string(tag[2] == 't' ? "title_info" : "cover_page") + "_ending_" +
                     (before < 0 ? "past_" + std::to_string(-before) : std::to_string(before)) +
                     "_before_the_head_end",
                 [tag, before] { return with_end_near_head_end(tag, before); }});
    return all;
}

class Fb2Source : public ::testing::TestWithParam<source_case> {};

// The full record read by position (.fb2) and from the file loaded whole
// (no extension: the content names the format); books whose content does
// not name it (UTF-16, a NUL before the root) are left to the book object's
// comparison.
void expect_records_agree(const std::string &doc) {
    testutil::temp_dir d;
    std::optional<std::string> whole = testutil::take(ebook_metadata(d.write("book", doc).c_str()));
    std::string whole_error = testutil::last_error();
    if (!whole || whole->find("\"format\":\"fb2\"") == std::string::npos)
        return;
    std::optional<std::string> pieces =
        testutil::take(ebook_metadata(d.write("book.fb2", doc).c_str()));
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(testutil::last_error(), whole_error);
}

TEST_P(Fb2Source, SameAsTheWholeBuffer) {
    std::string doc = GetParam().build();
    ASSERT_GT(doc.size(), k_piece - 100);
    testutil::expect_paths_agree(eb_parse_fb2, doc, ".fb2");
    expect_records_agree(doc);
}

INSTANTIATE_TEST_SUITE_P(Books, Fb2Source, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return info.param.name; });

} // namespace
