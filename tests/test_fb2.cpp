// SPDX-License-Identifier: MIT
// The FictionBook 2 reader: fields of the title-info block, author names,
// series, covers, legacy encodings, encryption markers, and the reader seen
// through ebook_info and ebook_extract_cover.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "fb2_gen.h"
#include "gen_common.h"
#include "test_util.h"

using ebgen::build_fb2;
using ebgen::fb2_author;
using ebgen::fb2_params;
using testutil::info;
using testutil::last_error;
using testutil::meta_holder;
using testutil::str;
using testutil::temp_dir;

namespace {

const char k_drm_message[] = "DRM/encrypted FB2 detected; will not decrypt";

int parse(std::string_view doc, meta_holder &m, int want_cover = 0) {
    return testutil::parse_with(eb_parse_fb2, doc, m.get(), want_cover);
}

// The text fields of a record, "<null>" for unset ones.
struct fields {
    std::string title, author, language, series, series_index;
};

fields fields_of(meta_holder &m) {
    return {str(m->title), str(m->author), str(m->language), str(m->series), str(m->series_index)};
}

void expect_fields(meta_holder &m, const fields &want, const std::string &what) {
    fields got = fields_of(m);
    EXPECT_EQ(got.title, want.title) << what;
    EXPECT_EQ(got.author, want.author) << what;
    EXPECT_EQ(got.language, want.language) << what;
    EXPECT_EQ(got.series, want.series) << what;
    EXPECT_EQ(got.series_index, want.series_index) << what;
}

fb2_params book_with_cover() {
    fb2_params s;
    s.title = "Tides";
    s.authors = {{"Ann", "", "Lee", ""}};
    s.sequence_name = "Sea";
    s.sequence_number = "3";
    s.cover = ebgen::tiny_jpeg(4);
    s.cover_id = "c.jpg";
    return s;
}

// ---- fields ------------------------------------------------------------------

TEST(Fb2, ReadsTheTitleInfoFields) {
    meta_holder m;
    ASSERT_EQ(parse(build_fb2(book_with_cover()), m), 0);
    expect_fields(m, {"Tides", "Ann Lee", "en", "Sea", "3"}, "book");
    EXPECT_EQ(str(m->format), "fb2");
    EXPECT_EQ(m->has_cover, 1);
    EXPECT_EQ(m->drm, 0);
    EXPECT_EQ(m->asin, nullptr);
    // Without want_cover no image is decoded.
    EXPECT_EQ(m->cover_data, nullptr);
    EXPECT_EQ(m->cover_len, 0u);
    EXPECT_STREQ(m->cover_mime, "");
}

TEST(Fb2, TheSampleBook) {
    meta_holder m;
    std::string doc = ebgen::sample_fb2();
    EXPECT_GT(doc.size(), 60000u);
    ASSERT_EQ(parse(doc, m, 1), 0);
    // The translator, the second author, the document author and the
    // publisher's series are not the book's.
    expect_fields(m, {"The Salt Road", "Maren Elise Holt", "en", "Coastal Tales", "2"}, "sample");
    ASSERT_EQ(m->has_cover, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m->cover_data), m->cover_len),
              ebgen::tiny_jpeg(2));
    EXPECT_STREQ(m->cover_mime, "image/jpeg");
}

TEST(Fb2, ElementTextsAreDecodedAndTrimmed) {
    fb2_params s;
    s.title = "\n   Salt &amp; Pepper &#x2014; &lt;II&gt;  \t";
    s.authors = {{" Zoë ", "", "O&apos;Neil", ""}};
    s.language = " ru ";
    meta_holder m;
    ASSERT_EQ(parse(build_fb2(s), m), 0);
    EXPECT_EQ(str(m->title), "Salt & Pepper \xE2\x80\x94 <II>");
    EXPECT_EQ(str(m->author), "Zo\xC3\xAB O'Neil");
    EXPECT_EQ(str(m->language), "ru");
}

TEST(Fb2, NothingToFindStillSucceeds) {
    const char *const docs[] = {
        "",
        "<FictionBook/>",
        "<FictionBook><description></description></FictionBook>",
        "<FictionBook><title-info>",
        "<title-info><book-title></book-title><author></author><lang/>",
        "<title-info><coverpage><image l:href=\"#x\"/>",
        "<title-info><sequence name=\"S\"",
    };
    for (const char *d : docs) {
        meta_holder m;
        eb_set_error("before");
        ASSERT_EQ(parse(d, m, 1), 0) << d;
        EXPECT_EQ(str(m->format), "fb2") << d;
        EXPECT_EQ(m->title, nullptr) << d;
        EXPECT_EQ(m->author, nullptr) << d;
        EXPECT_EQ(m->series, nullptr) << d;
        EXPECT_EQ(m->has_cover, 0) << d;
        // A successful read leaves the slot as it found it.
        EXPECT_EQ(last_error(), "before") << d;
    }
}

TEST(Fb2, OnlyTheFirstTitleInfoCounts) {
    const std::string doc = "<FictionBook><description>"
                            "<src-title-info><book-title>Original</book-title>"
                            "<lang>de</lang></src-title-info>"
                            "<title-info><book-title>First</book-title></title-info>"
                            "<title-info><book-title>Second</book-title><lang>fr</lang>"
                            "</title-info></description></FictionBook>";
    meta_holder m;
    ASSERT_EQ(parse(doc, m), 0);
    EXPECT_EQ(str(m->title), "First");
    EXPECT_EQ(m->language, nullptr);
}

TEST(Fb2, UnclosedTitleInfoRunsToTheEnd) {
    fb2_params s = book_with_cover();
    s.title_info_end = false;
    s.sequence_name = "";
    s.sequence_number = "";
    s.extra_description = "<publish-info><sequence name=\"Press\" number=\"9\"/></publish-info>";
    meta_holder m;
    ASSERT_EQ(parse(build_fb2(s), m, 1), 0);
    expect_fields(m, {"Tides", "Ann Lee", "en", "Press", "9"}, "unclosed");
    // The cover page needs a closed block.
    EXPECT_EQ(m->has_cover, 0);
    EXPECT_EQ(m->cover_data, nullptr);
}

// ---- authors -----------------------------------------------------------------

struct author_case {
    fb2_author parts;
    const char *name;
};

TEST(Fb2, AuthorNameFromItsParts) {
    const author_case cases[] = {
        {{"Ann", "", "Lee", ""}, "Ann Lee"},
        {{"", "", "Lee", ""}, "Lee"},
        {{"Ann", "Marie", "Lee", ""}, "Ann Marie Lee"},
        {{"", "Marie", "Lee", ""}, "Marie Lee"},
        {{"Ann", "", "", ""}, "Ann"},
        {{"", "", "", "annie"}, "annie"},
        {{"Ann", "", "", "annie"}, "Ann"},
        {{"", "", "Lee", "annie"}, "Lee"},
        {{"", "", "", ""}, "<null>"},
        {{"   ", "", "Lee", ""}, "Lee"},      // a part that trims to "" is empty
        {{"&#0;", "", "", "annie"}, "annie"}, // so is one that decodes to nothing
    };
    for (const auto &c : cases) {
        fb2_params s;
        s.authors = {c.parts};
        meta_holder m;
        ASSERT_EQ(parse(build_fb2(s), m), 0);
        EXPECT_EQ(str(m->author), c.name) << c.parts.first << "|" << c.parts.middle << "|"
                                          << c.parts.last << "|" << c.parts.nickname;
    }
}

TEST(Fb2, OnlyTheFirstAuthorCounts) {
    fb2_params s;
    s.authors = {{"", "", "", ""}, {"Bo", "", "Ek", ""}};
    meta_holder m;
    ASSERT_EQ(parse(build_fb2(s), m), 0);
    EXPECT_EQ(m->author, nullptr);

    s.authors = {{"Ann", "", "Lee", ""}, {"Bo", "", "Ek", ""}};
    meta_holder m2;
    ASSERT_EQ(parse(build_fb2(s), m2), 0);
    EXPECT_EQ(str(m2->author), "Ann Lee");
}

TEST(Fb2, AuthorPartsStayInsideTheAuthorElement) {
    // The last-name after </author> belongs to the translator.
    const std::string doc = "<title-info><author><first-name>Ann</first-name></author>"
                            "<translator><last-name>Berg</last-name></translator></title-info>";
    meta_holder m;
    ASSERT_EQ(parse(doc, m), 0);
    EXPECT_EQ(str(m->author), "Ann");
}

TEST(Fb2, CapitalisedTitleInfoGivesOnlyTheAuthorAndTheFirstSequence) {
    fb2_params s = book_with_cover();
    s.capitalised_title_info = true;
    s.sequence_name = "";
    s.sequence_number = "";
    s.extra_description = "<publish-info><sequence name=\"Press\" number=\"9\"/></publish-info>";
    meta_holder m;
    ASSERT_EQ(parse(build_fb2(s), m, 1), 0);
    expect_fields(m, {"<null>", "Ann Lee", "<null>", "Press", "9"}, "Title-info");
    EXPECT_EQ(m->has_cover, 0);
}

TEST(Fb2, CapitalisedTitleInfoEndBoundsTheAuthorBlock) {
    // The document author after </Title-info> is not the book's.
    fb2_params s;
    s.capitalised_title_info = true;
    s.authors = {};
    s.extra_description = "<document-info><author><nickname>scanner</nickname></author>"
                          "</document-info>";
    meta_holder m;
    ASSERT_EQ(parse(build_fb2(s), m), 0);
    EXPECT_EQ(m->author, nullptr);
    // A lower-case block may end with a capitalised end tag as well.
    meta_holder m2;
    ASSERT_EQ(parse("<title-info></Title-info><author><nickname>x</nickname></author>", m2), 0);
    EXPECT_EQ(m2->author, nullptr);
}

// ---- series ------------------------------------------------------------------

TEST(Fb2, SeriesStaysInsideAClosedTitleInfo) {
    fb2_params s;
    s.extra_description = "<publish-info><sequence name=\"Press\" number=\"9\"/></publish-info>";
    meta_holder m;
    ASSERT_EQ(parse(build_fb2(s), m), 0);
    EXPECT_EQ(m->series, nullptr);
    EXPECT_EQ(m->series_index, nullptr);
}

struct series_case {
    const char *name;   // markup of the name attribute, "" for none
    const char *number; // likewise
    const char *series;
    const char *index;
};

TEST(Fb2, SeriesAttributesAreDecoded) {
    const series_case cases[] = {
        {"Sea", "", "Sea", "<null>"},
        {"", "4", "<null>", "4"},
        {"Tom &amp; Jerry", "1&#46;5", "Tom & Jerry", "1.5"},
        {"&quot;Q&quot; &#x2116;", "&#55296;", "\"Q\" \xE2\x84\x96", "<null>"},
        {"a &b", "2", "a &b", "2"},
    };
    for (const auto &c : cases) {
        fb2_params s;
        s.sequence_name = c.name;
        s.sequence_number = c.number;
        meta_holder m;
        ASSERT_EQ(parse(build_fb2(s), m), 0);
        EXPECT_EQ(str(m->series), c.series) << c.name;
        EXPECT_EQ(str(m->series_index), c.index) << c.number;
    }
}

TEST(Fb2, SeriesValuesAreCutToTheirBuffers) {
    fb2_params s;
    s.sequence_name = std::string(300, 'n');
    s.sequence_number = std::string(100, '7');
    meta_holder m;
    ASSERT_EQ(parse(build_fb2(s), m), 0);
    EXPECT_EQ(str(m->series), std::string(255, 'n'));
    EXPECT_EQ(str(m->series_index), std::string(63, '7'));
}

TEST(Fb2, SequenceWithoutItsEndIsIgnored) {
    meta_holder m;
    ASSERT_EQ(parse("<title-info><sequence name=\"S\" number=\"1\"", m), 0);
    EXPECT_EQ(m->series, nullptr);
}

// ---- covers ------------------------------------------------------------------

struct cover_case {
    const char *attr;
    const char *ref;
    const char *binary_id;
    bool found;
};

TEST(Fb2, CoverReferenceForms) {
    const cover_case cases[] = {
        {"l:href", "#c.jpg", "c.jpg", true},
        {"xlink:href", "#c.jpg", "c.jpg", true},
        {"href", "#c.jpg", "c.jpg", true},
        {"l:href", "c.jpg", "c.jpg", true},    // without '#' the whole text is the id
        {"l:href", "#C.jpg", "c.jpg", false},  // ids match case-sensitively
        {"l:href", "#c", "c.jpg", false},      // and whole
        {"l:href", "##c.jpg", "#c.jpg", true}, // only one '#' is taken off
    };
    for (const auto &c : cases) {
        fb2_params s = book_with_cover();
        s.cover_href_attr = c.attr;
        s.cover_ref = c.ref;
        s.cover_id = c.binary_id;
        meta_holder m;
        ASSERT_EQ(parse(build_fb2(s), m, 1), 0);
        // The cover page names an image either way.
        EXPECT_EQ(m->has_cover, 1) << c.attr << "=" << c.ref;
        EXPECT_EQ(m->cover_data != nullptr, c.found) << c.attr << "=" << c.ref;
        if (c.found) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(m->cover_data), m->cover_len),
                      ebgen::tiny_jpeg(4));
            EXPECT_STREQ(m->cover_mime, "image/jpeg");
        }
    }
}

TEST(Fb2, CoverPageWithoutAUsableReference) {
    const char *const refs[] = {
        "<image l:href=\"\"/>",     // empty
        "<image l:href=\"#\"/>",    // names nothing
        "<image alt=\"cover\"/>",   // no reference at all
        "<img l:href=\"#c.jpg\"/>", // not an image element
        "",                         // no image
    };
    for (const char *r : refs) {
        std::string doc = "<title-info><coverpage>" + std::string(r) +
                          "</coverpage></title-info><binary id=\"c.jpg\">/9j/AA==</binary>";
        meta_holder m;
        ASSERT_EQ(parse(doc, m, 1), 0) << r;
        EXPECT_EQ(m->has_cover, 0) << r;
        EXPECT_EQ(m->cover_data, nullptr) << r;
    }
}

TEST(Fb2, AttributeOrderAndFirstPresentReference) {
    // l:href is looked for first even when an href stands before it.
    const std::string doc = "<title-info><coverpage><image href=\"#b\" l:href=\"#a\"/>"
                            "</coverpage></title-info>"
                            "<binary id=\"b\">iVBORw==</binary><binary id=\"a\">R0lGODlh</binary>";
    meta_holder m;
    ASSERT_EQ(parse(doc, m, 1), 0);
    ASSERT_NE(m->cover_data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m->cover_data), m->cover_len), "GIF89a");
}

struct mime_case {
    std::string data;
    const char *content_type; // "" leaves the attribute out
    const char *mime;
};

TEST(Fb2, CoverMediaType) {
    const std::string long_type = "image/" + std::string(80, 'x');
    const mime_case cases[] = {
        {ebgen::tiny_jpeg(), "", "image/jpeg"},
        {"GIF89a-picture", "", "image/png"},
        {ebgen::tiny_png(), "", "image/png"},
        {std::string("\xFF\xD8", 2), "", "image/png"}, // too short for a JPEG
        {ebgen::tiny_png(), "image/gif", "image/gif"}, // the book's own type wins
        {ebgen::tiny_jpeg(), long_type.c_str(), ""},
    };
    for (const auto &c : cases) {
        fb2_params s = book_with_cover();
        s.cover = c.data;
        s.cover_content_type = c.content_type;
        meta_holder m;
        ASSERT_EQ(parse(build_fb2(s), m, 1), 0) << c.content_type;
        ASSERT_NE(m->cover_data, nullptr) << c.content_type;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(m->cover_data), m->cover_len), c.data);
        std::string want = *c.mime ? c.mime : long_type.substr(0, 63);
        EXPECT_EQ(m->cover_mime, want) << c.content_type;
    }
}

TEST(Fb2, CoverBinaryAmongOthers) {
    fb2_params s = book_with_cover();
    s.binaries = {{"ill.png", "image/png", ebgen::tiny_png(1)},
                  {"C.JPG", "image/png", ebgen::tiny_png(2)},
                  {"c.jpg.bak", "image/png", ebgen::tiny_png(3)}};
    s.base64_line = 0;
    meta_holder m;
    ASSERT_EQ(parse(build_fb2(s), m, 1), 0);
    ASSERT_NE(m->cover_data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m->cover_data), m->cover_len),
              ebgen::tiny_jpeg(4));
}

TEST(Fb2, DeclaredCoverWithoutItsBinary) {
    fb2_params s = book_with_cover();
    s.cover_ref = "#missing.jpg";
    std::string doc = build_fb2(s);
    meta_holder m;
    ASSERT_EQ(parse(doc, m, 0), 0);
    EXPECT_EQ(m->has_cover, 1);
    meta_holder m2;
    ASSERT_EQ(parse(doc, m2, 1), 0);
    EXPECT_EQ(m2->has_cover, 1);
    EXPECT_EQ(m2->cover_data, nullptr);

    temp_dir d;
    std::string path = d.write("nocover.fb2", doc);
    std::string out = d.path() + "/cover.jpg";
    EXPECT_EQ(ebook_extract_cover(path.c_str(), out.c_str()), -1);
    EXPECT_EQ(last_error(), "no cover image found");
    EXPECT_FALSE(testutil::read_file(out));
    auto json = info(path);
    ASSERT_TRUE(json);
    EXPECT_NE(json->find("\"has_cover\":true"), std::string::npos) << *json;
}

TEST(Fb2, BinaryThatDecodesToNothing) {
    const char *const binaries[] = {
        "<binary id=\"c\">====</binary>",
        "<binary id=\"c\">  \n  </binary>",
        "<binary id=\"c\">Q</binary>",
        "<binary id=\"c\"></binary>",
        "<binary id=\"c\"/><binary id=\"d\">R0lGODlh</binary>",
    };
    for (const char *b : binaries) {
        std::string doc = "<title-info><coverpage><image l:href=\"#c\"/></coverpage></title-info>" +
                          std::string(b);
        meta_holder m;
        ASSERT_EQ(parse(doc, m, 1), 0) << b;
        EXPECT_EQ(m->has_cover, 0) << b;
        EXPECT_EQ(m->cover_data, nullptr) << b;
        EXPECT_EQ(m->cover_len, 0u) << b;
    }
}

TEST(Fb2, UnclosedCoverBinaryKeepsTheDeclaration) {
    const std::string doc = "<title-info><coverpage><image l:href=\"#c\"/></coverpage>"
                            "</title-info><binary id=\"c\">R0lGODlh";
    meta_holder m;
    ASSERT_EQ(parse(doc, m, 1), 0);
    EXPECT_EQ(m->has_cover, 1);
    EXPECT_EQ(m->cover_data, nullptr);
}

// ---- encryption markers ------------------------------------------------------

struct drm_case {
    const char *what;
    std::string doc;
    bool drm;
};

TEST(Fb2, EncryptionMarkersRefuseTheBook) {
    fb2_params body_word = book_with_cover();
    body_word.encryption_word_in_body = true;
    fb2_params element = book_with_cover();
    element.encrypted_element = true;
    const std::string plain = build_fb2(book_with_cover());
    const drm_case cases[] = {
        {"word in the body", build_fb2(body_word), true},
        {"encrypted element", build_fb2(element), true},
        {"bare marker", "<encrypted", true},
        {"marker after the book", plain + "<!-- FictionBookEncryption -->", true},
        {"other case", plain + "<Encrypted/> fictionbookencryption", false},
        {"marker after a NUL", plain + std::string(1, '\0') + "<encrypted/>", false},
    };
    for (const auto &c : cases) {
        meta_holder m;
        eb_set_error("stale");
        int rc = parse(c.doc, m, 1);
        EXPECT_EQ(m->drm, c.drm ? 1 : 0) << c.what;
        EXPECT_EQ(str(m->format), "fb2") << c.what;
        if (!c.drm) {
            EXPECT_EQ(rc, 0) << c.what;
            EXPECT_EQ(str(m->title), "Tides") << c.what;
            continue;
        }
        EXPECT_EQ(rc, -1) << c.what;
        EXPECT_EQ(last_error(), k_drm_message) << c.what;
        // Nothing is read from a protected book.
        expect_fields(m, {"<null>", "<null>", "<null>", "<null>", "<null>"}, c.what);
        EXPECT_EQ(m->has_cover, 0) << c.what;
        EXPECT_EQ(m->cover_data, nullptr) << c.what;
    }
}

TEST(Fb2, ProtectedBookThroughTheEntryPoints) {
    fb2_params s = book_with_cover();
    s.encryption_word_in_body = true;
    temp_dir d;
    std::string path = d.write("locked.fb2", build_fb2(s));
    auto json = info(path);
    ASSERT_TRUE(json) << last_error();
    EXPECT_EQ(*json, "{\"drm\":true,\"format\":\"fb2\",\"title\":\"\",\"author\":\"\","
                     "\"language\":\"\",\"series\":\"\",\"series_index\":\"\","
                     "\"has_cover\":false}");
    EXPECT_EQ(last_error(), k_drm_message);
    std::string out = d.path() + "/cover.jpg";
    EXPECT_EQ(ebook_extract_cover(path.c_str(), out.c_str()), -1);
    EXPECT_EQ(last_error(), k_drm_message);
    EXPECT_FALSE(testutil::read_file(out));
}

// ---- legacy encodings --------------------------------------------------------

// "Война и мир" by "Лев Толстой" in UTF-8.
const char k_war_utf8[] =
    "\xD0\x92\xD0\xBE\xD0\xB9\xD0\xBD\xD0\xB0 \xD0\xB8 \xD0\xBC\xD0\xB8\xD1\x80";
const char k_leo_utf8[] = "\xD0\x9B\xD0\xB5\xD0\xB2";
const char k_tolstoy_utf8[] = "\xD0\xA2\xD0\xBE\xD0\xBB\xD1\x81\xD1\x82\xD0\xBE\xD0\xB9";

struct encoding_case {
    const char *declaration; // the encoding named in the XML declaration
    std::string title;       // the title's bytes as stored
    std::string title_utf8;  // the title the record must hold
};

const std::string k_war_1251 = "\xC2\xEE\xE9\xED\xE0 \xE8 \xEC\xE8\xF0";

TEST(Fb2, SingleByteEncodingsBecomeUtf8) {
    const std::string war_koi8 = "\xF7\xCF\xCA\xCE\xC1 \xC9 \xCD\xC9\xD2";
    const std::string war_866 = "\x82\xAE\xA9\xAD\xA0 \xA8 \xAC\xA8\xE0";
    const std::string war_8859_5 = "\xB2\xDE\xD9\xDD\xD0 \xD8 \xDC\xD8\xE0";
    const encoding_case cases[] = {
        {"windows-1251", k_war_1251, k_war_utf8},
        {"WINDOWS-1251", k_war_1251, k_war_utf8},
        {"cp1251", k_war_1251, k_war_utf8},
        {"koi8-r", war_koi8, k_war_utf8},
        {"KOI8-R", war_koi8, k_war_utf8},
        {"cp866", war_866, k_war_utf8},
        {"iso-8859-5", war_8859_5, k_war_utf8},
        {"iso-8859-1", "Caf\xE9 d\xE9j\xE0 vu", "Caf\xC3\xA9 d\xC3\xA9j\xC3\xA0 vu"},
        {"windows-1252", "\x80 5 \x93ok\x94", "\xE2\x82\xAC 5 \xE2\x80\x9Cok\xE2\x80\x9D"},
        // A byte the code page leaves undefined becomes U+FFFD.
        {"windows-1251", "a\x98z", "a\xEF\xBF\xBDz"},
    };
    for (const auto &c : cases) {
        fb2_params s;
        s.encoding = c.declaration;
        s.title = c.title;
        meta_holder m;
        ASSERT_EQ(parse(build_fb2(s), m), 0) << c.declaration;
        EXPECT_EQ(str(m->title), c.title_utf8) << c.declaration;
    }
}

TEST(Fb2, RussianWindows1251BookThroughInfo) {
    fb2_params s;
    s.encoding = "windows-1251";
    s.title = k_war_1251;
    s.authors = {{"\xCB\xE5\xE2", "", "\xD2\xEE\xEB\xF1\xF2\xEE\xE9", ""}};
    s.language = "ru";
    s.sequence_name = "\xD0\xEE\xEC\xE0\xED\xFB &amp; \xEF\xEE\xE2\xE5\xF1\xF2\xE8";
    s.sequence_number = "1";
    s.cover = ebgen::tiny_jpeg(9);
    temp_dir d;
    std::string path = d.write("war.fb2", build_fb2(s));
    auto json = info(path);
    ASSERT_TRUE(json) << last_error();
    std::string want = std::string("{\"drm\":false,\"format\":\"fb2\",\"title\":\"") + k_war_utf8 +
                       "\",\"author\":\"" + k_leo_utf8 + " " + k_tolstoy_utf8 +
                       "\",\"language\":\"ru\",\"series\":\"" +
                       "\xD0\xA0\xD0\xBE\xD0\xBC\xD0\xB0\xD0\xBD\xD1\x8B & "
                       "\xD0\xBF\xD0\xBE\xD0\xB2\xD0\xB5\xD1\x81\xD1\x82\xD0\xB8" +
                       "\",\"series_index\":\"1\",\"has_cover\":true}";
    EXPECT_EQ(*json, want);
    // The Base64 text is ASCII: the converted copy decodes to the same image.
    std::string out = d.path() + "/cover.jpg";
    ASSERT_EQ(ebook_extract_cover(path.c_str(), out.c_str()), 0) << last_error();
    EXPECT_EQ(testutil::read_file(out), ebgen::tiny_jpeg(9));
}

TEST(Fb2, OtherDeclarationsKeepTheBytes) {
    const char *const declarations[] = {"UTF-8",  "utf-8",     "x-unknown-8bit", "windows-1259",
                                        "UTF-16", "shift_jis", "iso-8859-99",    ""};
    for (const char *decl : declarations) {
        fb2_params s;
        s.encoding = decl;
        s.title = k_war_1251;
        meta_holder m;
        ASSERT_EQ(parse(build_fb2(s), m), 0) << decl;
        EXPECT_EQ(str(m->title), k_war_1251) << decl;
    }
    fb2_params none;
    none.xml_declaration = false;
    none.title = k_war_1251;
    meta_holder m;
    ASSERT_EQ(parse(build_fb2(none), m), 0);
    EXPECT_EQ(str(m->title), k_war_1251);
}

struct declaration_case {
    std::string head; // the text before the root element
    bool converted;
};

TEST(Fb2, DeclarationForms) {
    const declaration_case cases[] = {
        {"<?xml version='1.0' encoding='windows-1251'?>", true},
        {"<?xml version=\"1.0\" encoding = \"windows-1251\" ?>", true},
        {"<?xml encoding=\"windows-1251\"?>", true},
        {" <?xml version=\"1.0\" encoding=\"windows-1251\"?>", false}, // must open the text
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1251\"?>", false}, // BOM: UTF-8
        {"<?xml version=\"1.0\" encoding=windows-1251?>", false},                 // unquoted
        {"<?xml version=\"1.0\" encoding=\"iso-8859-1//TRANSLIT\"?>", false},     // not a name
        {"<?xml version=\"1.0\" encoding=\"windows-1251", false},                 // unfinished
        {"<?xml version=\"1.0\"?><!-- encoding=\"windows-1251\" -->", false},
        {"<?xml version=\"1.0\" " + std::string(600, ' ') + "encoding=\"windows-1251\"?>",
         false}, // the declaration ends too late
    };
    for (const auto &c : cases) {
        std::string doc = c.head + "<FictionBook><description><title-info><book-title>" +
                          k_war_1251 + "</book-title></title-info></description></FictionBook>";
        meta_holder m;
        ASSERT_EQ(parse(doc, m), 0) << c.head;
        EXPECT_EQ(str(m->title), c.converted ? std::string(k_war_utf8) : k_war_1251) << c.head;
    }
}

// ---- the reader behind the entry points --------------------------------------

TEST(Fb2, ExtractCoverWritesTheDecodedBytes) {
    fb2_params s = book_with_cover();
    s.cover = ebgen::tiny_png(6);
    s.cover_content_type = "image/png";
    s.base64_line = 60;
    temp_dir d;
    std::string path = d.write("book.fb2", build_fb2(s));
    std::string out = d.path() + "/cover.png";
    ASSERT_EQ(ebook_extract_cover(path.c_str(), out.c_str()), 0) << last_error();
    EXPECT_EQ(testutil::read_file(out), ebgen::tiny_png(6));
}

struct dispatch_case {
    const char *name;
    std::string root;
};

TEST(Fb2, ChosenByExtensionOrByContent) {
    const dispatch_case cases[] = {
        {"book.fb2", "FictionBook"}, {"BOOK.FB2", "FictionBook"},
        {"book.fb2", "fictionbook"}, // the extension decides, whatever the root
        {"book.txt", "FictionBook"}, {"book.txt", "fictionbook"},
        {"book", "FictionBook"},
    };
    for (const auto &c : cases) {
        fb2_params s = book_with_cover();
        s.root = c.root;
        temp_dir d;
        std::string path = d.write(c.name, build_fb2(s));
        auto json = info(path);
        ASSERT_TRUE(json) << c.name << ": " << last_error();
        EXPECT_EQ(*json, "{\"drm\":false,\"format\":\"fb2\",\"title\":\"Tides\",\"author\":"
                         "\"Ann Lee\",\"language\":\"en\",\"series\":\"Sea\",\"series_index\":"
                         "\"3\",\"has_cover\":true}")
            << c.name;
    }
}

// ---- hostile documents -------------------------------------------------------

// Every prefix of a book is a document cut short somewhere: none may crash,
// read outside its bytes or invent a cover.
TEST(Fb2, EveryTruncationIsHarmless) {
    fb2_params s = book_with_cover();
    s.cover = ebgen::tiny_jpeg(1).substr(0, 60);
    s.extra_title_info = "<translator><nickname>t</nickname></translator>";
    std::string doc = build_fb2(s);
    for (size_t n = 0; n <= doc.size(); ++n) {
        for (int want : {0, 1}) {
            meta_holder m;
            ASSERT_EQ(parse(doc.substr(0, n), m, want), 0) << n;
            // A field is whole or missing; only the author can lose its
            // last name with the rest of an unclosed author element.
            fields f = fields_of(m);
            EXPECT_TRUE(f.title == "<null>" || f.title == "Tides") << n << ": " << f.title;
            EXPECT_TRUE(f.author == "<null>" || f.author == "Ann" || f.author == "Ann Lee")
                << n << ": " << f.author;
            EXPECT_TRUE(f.series == "<null>" || f.series == "Sea") << n << ": " << f.series;
            EXPECT_TRUE(f.series_index == "<null>" || f.series_index == "3") << n;
            if (m->cover_data) {
                EXPECT_EQ(m->has_cover, 1) << n;
                EXPECT_EQ(std::string(reinterpret_cast<char *>(m->cover_data), m->cover_len),
                          s.cover)
                    << n;
            }
        }
    }
}

TEST(Fb2, LargeBookIsReadPromptly) {
    fb2_params s = book_with_cover();
    s.body_size = 16u << 20;
    s.encoding = "windows-1251";
    std::string doc = build_fb2(s);
    auto t0 = std::chrono::steady_clock::now();
    meta_holder m;
    ASSERT_EQ(parse(doc, m, 1), 0);
    EXPECT_EQ(str(m->title), "Tides");
    EXPECT_NE(m->cover_data, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST(Fb2, DeeplyNestedMarkup) {
    std::string doc = "<FictionBook><description><title-info>";
    for (int i = 0; i < 200000; ++i)
        doc += "<author><title-info>";
    doc += "<book-title>Deep</book-title>";
    meta_holder m;
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(parse(doc, m, 1), 0);
    EXPECT_EQ(str(m->title), "Deep");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

} // namespace

namespace {

struct marker_case {
    std::string text;
    bool drm;
};

// Where the encryption markers may stand, and what is no marker.
TEST(Fb2DrmMarkers, FoundAnywhereBeforeTheFirstNul) {
    const std::string book = "<FictionBook><description><title-info><book-title>T</book-title>"
                             "</title-info></description><body>";
    const marker_case cases[] = {
        {"<encrypted", true},
        {"FictionBookEncryption", true},
        {book + "<encrypted/>", true},
        {book + "the FictionBookEncryption scheme", true},
        {book + "<encrypted", true},
        {book + "FictionBookEncryption", true},
        {book + "yyyy<encryptedyyy", true},
        {book + "encrypted ncrypt <Encrypted <encrypte FictionBookencryption", false},
        {book + "ictionBookEncryption", false},
        {book + std::string("\0<encrypted", 11), false},
        {std::string("<encry\0pted", 11), false},
    };
    for (const auto &c : cases) {
        testutil::meta_holder m;
        int rc = testutil::parse_with(eb_parse_fb2, c.text, m.get(), 0);
        EXPECT_EQ(m->drm, c.drm ? 1 : 0) << c.text;
        EXPECT_EQ(rc, c.drm ? -1 : 0) << c.text;
    }
}

} // namespace
