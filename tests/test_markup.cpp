// SPDX-License-Identifier: MIT
// The markup scanner: start tags, element ends, attribute values, element
// texts and character references.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "test_util.h"

using testutil::str;

namespace {

// An exact-size heap copy with no NUL after it, so that the address sanitizer
// reports any read past the range.
class range {
  public:
    explicit range(std::string_view s)
        : data_(static_cast<char *>(std::calloc(s.empty() ? 1 : s.size(), 1))), len_(s.size()) {
        if (!s.empty())
            std::memcpy(data_, s.data(), s.size());
    }
    ~range() { std::free(data_); }
    range(const range &) = delete;
    range &operator=(const range &) = delete;
    const char *begin() const { return data_; }
    const char *end() const { return data_ + len_; }
    size_t size() const { return len_; }
    // Offset of p in the range, or -1 for NULL.
    long offset(const char *p) const { return p ? static_cast<long>(p - data_) : -1; }

  private:
    char *data_;
    size_t len_;
};

std::optional<std::string> tag_text(std::string_view doc, const char *name) {
    range r(doc);
    char *t = eb_tag_text(r.begin(), r.size(), name);
    return testutil::take(t);
}

std::string decoded(std::string_view src) {
    range r(src);
    eb_buf b;
    eb_buf_init(&b);
    eb_xml_decode_entities(r.begin(), r.size(), &b);
    std::string out = b.data ? std::string(b.data, b.len) : std::string();
    eb_buf_free(&b);
    return out;
}

std::string show(const std::optional<std::string> &s) {
    return s ? '"' + *s + '"' : "<null>";
}

// ---- start tags ------------------------------------------------------------

struct find_tag_case {
    const char *doc;
    const char *name;
    long at; // offset of the '<' found, -1 for none
};

TEST(FindTag, MatchesWholeNamesOfStartTagsOnly) {
    const find_tag_case cases[] = {
        {"<title>", "title", 0},
        {"<title/>", "title", 0},
        {"<title lang=\"en\">", "title", 0},
        {"<title\n>", "title", 0},
        {"<title\t>", "title", 0},
        {"<title\r>", "title", 0},
        {"ab<titlepage><title>", "title", 13},
        {"</title><title>", "title", 8},
        {"<?title x?><!title><title>", "title", 19},
        {"<dc:title>", "title", -1},
        {"<dc:title>", "dc:title", 0},
        {"<Title>", "title", -1},
        {"<title", "title", -1},  // the byte after the name is outside the range
        {"<title=", "title", -1}, // '=' does not end a tag name
        {"<t", "t", -1},
        {"<t>", "t", 0},
        {"", "t", -1},
        {"no tags at all", "t", -1},
        {"<<<t>", "t", 2},
    };
    for (const auto &c : cases) {
        range r(c.doc);
        EXPECT_EQ(r.offset(eb_find_tag(r.begin(), r.end(), c.name)), c.at)
            << c.doc << " / " << c.name;
    }
}

TEST(FindTag, UnusableRangeFindsNothing) {
    range r("<t>");
    EXPECT_EQ(eb_find_tag(nullptr, r.end(), "t"), nullptr);
    EXPECT_EQ(eb_find_tag(r.end(), r.end(), "t"), nullptr);
    EXPECT_EQ(eb_find_tag(r.end(), r.begin(), "t"), nullptr);
    EXPECT_EQ(eb_find_tag(r.begin(), r.end(), nullptr), nullptr);
}

TEST(FindTag, StaysInsideAShortenedRange) {
    range r("<title><t>");
    // Only "<title" is in range: the name ends at the range's end.
    EXPECT_EQ(eb_find_tag(r.begin(), r.begin() + 6, "title"), nullptr);
    EXPECT_EQ(eb_find_tag(r.begin(), r.begin() + 7, "title"), r.begin());
}

// ---- element ends ------------------------------------------------------------

struct find_close_case {
    const char *doc; // the scan starts at offset 3, just past "<t>"
    long at;         // offset just past the closing '>', -1 for none
};

TEST(FindClose, CountsNestedElementsOfTheSameName) {
    const find_close_case cases[] = {
        {"<t>x</t>", 8},
        {"<t>x</t >", 9},
        {"<t>x</t\n\t>", 10},
        {"<t>x</t\v>", 9},               // isspace knows the vertical tab
        {"<t><t>in</t>out</t>", 19},     // the nested end tag does not close
        {"<t><t/>a</t>", 12},            // an empty element leaves the depth alone
        {"<t><t />a</t>", 13},           // so does one with a space before its '/'
        {"<t><t\nid='1'>a</t></t>", 22}, // a nested tag with attributes
        {"<t><tt>a</tt></t>", 17},       // other names are passed over
        {"<t>x</tt></t>", 13},
        {"<t>x</T>", -1},                // names match case-sensitively
        {"<t>x</t", -1},                 // no room for the byte after the name
        {"<t>x</t ", -1},                // no '>' after the end tag
        {"<t><t>x</t>", -1},             // the outer element stays open
        {"<t><!-- <t> --></t></t>", 23}, // comments are not skipped as a whole
        {"<t><!t></t>", 11},             // "<!" never opens an element
        {"<t><t", -1},
        {"<t></t", -1},
        {"<t></", -1},
        {"<t>", -1},
    };
    for (const auto &c : cases) {
        range r(c.doc);
        EXPECT_EQ(r.offset(eb_find_close(r.begin() + 3, r.end(), "t")), c.at) << c.doc;
    }
}

TEST(FindClose, UnusableRangeFindsNothing) {
    range r("<t></t>");
    EXPECT_EQ(eb_find_close(r.end(), r.end(), "t"), nullptr);
    EXPECT_EQ(eb_find_close(r.end(), r.begin(), "t"), nullptr);
    EXPECT_EQ(eb_find_close(nullptr, r.end(), "t"), nullptr);
}

TEST(FindClose, AMillionLevelsDeepFinishesPromptly) {
    const size_t depth = 1000000;
    std::string doc;
    doc.reserve(depth * 7);
    for (size_t i = 0; i < depth; ++i)
        doc += "<t>";
    for (size_t i = 0; i < depth; ++i)
        doc += "</t>";
    range r(doc);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(eb_find_close(r.begin() + 3, r.end(), "t"), r.end());
    EXPECT_EQ(eb_find_close(r.begin() + 3, r.end() - 1, "t"), nullptr);
    auto text = testutil::take(eb_tag_text(r.begin(), r.size(), "t"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), doc.size() - 7);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// Start tags whose '>' lies far away, at the very end: each would otherwise
// send a search for the '>' over all the rest of the text.
TEST(FindClose, UnfinishedStartTagsStayLinear) {
    std::string doc = "<t>";
    for (int i = 0; i < 500000; ++i)
        doc += "<t ";
    doc += ">";
    range r(doc);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(eb_find_close(r.begin() + 3, r.end(), "t"), nullptr);
    EXPECT_EQ(tag_text(doc, "t"), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// ---- attribute values ----------------------------------------------------------

struct attr_case {
    const char *tag;
    const char *name;
    int rc;
    const char *value;
};

TEST(AttrVal, FirstOccurrenceOfNameEqualsQuote) {
    const attr_case cases[] = {
        {"<item id=\"a\" href='b'>", "id", 0, "a"},
        {"<item id=\"a\" href='b'>", "href", 0, "b"},
        {"<x myid=\"1\" id=\"2\">", "id", 0, "1"}, // no word boundary
        {"<x xml:id=\"7\">", "id", 0, "7"},
        {"<x id=\"\">", "id", 0, ""},
        {"<x>", "id", -1, ""},
        {"<x id = \"1\">", "id", -1, ""},      // no white space around '='
        {"<x id='s' id=\"d\">", "id", 0, "d"}, // double quotes are looked for first
        {"<x id='it\"s'>", "id", 0, "it\"s"},  // a single-quoted value holds '"'
        {"<x a=\"&amp;\">", "a", 0, "&amp;"},  // raw, not decoded
        {"<x id=\"open", "id", 0, "open"},     // runs to the end of the range
        {"<x id=\"", "id", 0, ""},             // begins at the end: empty
        {"<x ID=\"1\">", "id", -1, ""},
        {"id=\"0\">", "id", 0, "0"},            // the name may start the range
        {"<x id=1 id=\"2\">", "id", 0, "2"},    // an unquoted value is none
        {"<x d=\"1\" id=\"2\">", "id", 0, "2"}, // the name's last byte alone is not it
        {"<x =\"e\">", "", 0, "e"},             // an empty name: the first '=' and quote
    };
    for (const auto &c : cases) {
        range r(c.tag);
        char out[64] = "junk";
        EXPECT_EQ(eb_attr_val(r.begin(), r.end(), c.name, out, sizeof out), c.rc)
            << c.tag << " / " << c.name;
        EXPECT_STREQ(out, c.value) << c.tag << " / " << c.name;
    }
}

TEST(AttrVal, ValueIsCutToTheBuffer) {
    range r("<x v=\"abcdef\">");
    char out[4] = "zzz";
    EXPECT_EQ(eb_attr_val(r.begin(), r.end(), "v", out, sizeof out), 0);
    EXPECT_STREQ(out, "abc");
    char one[1] = {'z'};
    EXPECT_EQ(eb_attr_val(r.begin(), r.end(), "v", one, sizeof one), 0);
    EXPECT_STREQ(one, "");
}

TEST(AttrVal, StaysInsideTheRange) {
    range r("<x id=\"abc\">");
    char out[16];
    // The range ends inside the value: it is cut there, not at the quote.
    EXPECT_EQ(eb_attr_val(r.begin(), r.begin() + 9, "id", out, sizeof out), 0);
    EXPECT_STREQ(out, "ab");
    // The pattern itself must lie inside the range.
    EXPECT_EQ(eb_attr_val(r.begin(), r.begin() + 6, "id", out, sizeof out), -1);
    EXPECT_STREQ(out, "");
}

TEST(AttrVal, UnusableArgumentsLeaveTheOutputAlone) {
    range r("<x id=\"1\">");
    char out[8] = "keep";
    EXPECT_EQ(eb_attr_val(nullptr, r.end(), "id", out, sizeof out), -1);
    EXPECT_EQ(eb_attr_val(r.begin(), nullptr, "id", out, sizeof out), -1);
    EXPECT_EQ(eb_attr_val(r.begin(), r.end(), nullptr, out, sizeof out), -1);
    EXPECT_EQ(eb_attr_val(r.begin(), r.end(), "id", out, 0), -1);
    EXPECT_EQ(eb_attr_val(r.begin(), r.end(), "id", nullptr, 8), -1);
    EXPECT_STREQ(out, "keep");
    // An empty range still empties the output.
    EXPECT_EQ(eb_attr_val(r.end(), r.end(), "id", out, sizeof out), -1);
    EXPECT_STREQ(out, "");
}

TEST(AttrVal, NamesUpTo123BytesAreAccepted) {
    std::string n123(123, 'a'), n124(124, 'a');
    std::string doc = "<x " + n123 + "=\"v\" " + n124 + "=\"w\">";
    range r(doc);
    char out[8] = "keep";
    EXPECT_EQ(eb_attr_val(r.begin(), r.end(), n124.c_str(), out, sizeof out), -1);
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(eb_attr_val(r.begin(), r.end(), n123.c_str(), out, sizeof out), 0);
    EXPECT_STREQ(out, "v");
}

// ---- element texts -------------------------------------------------------------

struct text_case {
    const char *doc;
    const char *name;
    std::optional<std::string> text;
};

TEST(TagText, ContentBetweenTheTagsDecodedAndTrimmed) {
    const text_case cases[] = {
        {"<t/>", "t", ""},
        {"<t></t>", "t", std::nullopt},
        {"<t>   </t>", "t", ""},
        {"<t>&#0;</t>", "t", std::nullopt},
        {"<t>A<b>x</b></t>", "t", "A<b>x</b>"},
        {"<t><t>in</t>out</t>", "t", "<t>in</t>out"},
        {"<t>a<t/>b</t>", "t", "a<t/>b"},
        {"<t>x</T>", "t", std::nullopt},
        {"<t>x</t >", "t", "x"},
        {"<t\n>x</t>", "t", "x"},
        {"<?t x?><t>y</t>", "t", "y"},
        {"<dc:title>X</dc:title>", "title", std::nullopt},
        {"<titlex>a</titlex><title>b</title>", "title", "b"},
        {"<t>\r\n\t a &amp; b \t\r\n</t>", "t", "a & b"},
        {"<t>\vx\f</t>", "t", "\vx\f"}, // only space, tab, CR and LF are trimmed
        {"<t><!-- c --><![CDATA[&lt;]]></t>", "t", "<!-- c --><![CDATA[<]]>"},
        {"<t a=\"1\">v</t>", "t", "v"},
        {"<t>unclosed", "t", std::nullopt},
        {"<t", "t", std::nullopt},
        {"<t>", "t", std::nullopt},
        {"", "t", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(show(tag_text(c.doc, c.name)), show(c.text)) << c.doc;
}

TEST(TagText, NullDataGivesNull) {
    EXPECT_EQ(eb_tag_text(nullptr, 5, "t"), nullptr);
}

// ---- character references ------------------------------------------------------

struct decode_case {
    const char *src;
    std::string out;
};

TEST(Decode, NamedAndNumericReferences) {
    const decode_case cases[] = {
        {"&amp;&lt;&gt;&quot;&apos;&nbsp;&#65;&#x42;&#X43;&#233;&#x20AC;",
         "&<>\"'&nbsp;ABC\xC3\xA9\xE2\x82\xAC"},
        {"&#65abc;", "A"},
        {"a & b", "a & b"},
        {"a &amp", "a &amp"},
        {"&", "&"},
        {"&;", "&;"},
        {"&AMP;", "&AMP;"},
        {"&amp;amp;", "&amp;"},
        {"&&amp;", "&&"},
        {"&#127;&#128;&#x7FF;&#x800;&#xFFFF;", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {"&#0;&#;&#x;x", "x"},           // no character: nothing written
        {"&# 65;&#+66;&#x0x43;", "ABC"}, // strtoul's white space, sign and 0x
        {"&#-65;", ""},                  // a negative number wraps past U+10FFFF
        {"<&#60;>", "<<>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decoded(c.src), c.out) << c.src;
}

// Beyond the BMP, references become four-byte UTF-8; surrogates and numbers
// past U+10FFFF name no character and write nothing, but are still consumed.
TEST(Decode, SupplementaryPlanesSurrogatesAndHugeNumbers) {
    const decode_case cases[] = {
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#128512;", "\xF0\x9F\x98\x80"},
        {"&#x10000;", "\xF0\x90\x80\x80"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"a&#x110000;b", "ab"},
        {"a&#xD800;b&#xDFFF;c&#55357;d", "abcd"},
        {"&#xD7FF;&#xE000;", "\xED\x9F\xBF\xEE\x80\x80"},
        {"[&#99999999999999;]", "[]"}, // fourteen digits, its ';' just within reach
        {"[&#xFFFFFFFFFFFFF;]", "[]"},
        {"[&#x0000000000041;]", "[A]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decoded(c.src), c.out) << c.src;
}

TEST(Decode, SemicolonMustFollowWithinSixteenBytes) {
    // ';' at 16 bytes after the '&' is found; at 17 it is not.
    EXPECT_EQ(decoded("&#00000000000065;"), "A");
    EXPECT_EQ(decoded("&#000000000000065;"), "&#000000000000065;");
    EXPECT_EQ(decoded("&#x0000000000041;"), "A");
    EXPECT_EQ(decoded("&#x00000000000041;"), "&#x00000000000041;");
}

TEST(Decode, StaysInsideTheRangeAndAppends) {
    // The ';' lies just past the range: the reference is not complete.
    range r("&#65;");
    eb_buf b;
    eb_buf_init(&b);
    ASSERT_EQ(eb_buf_append_cstr(&b, "pre:"), 0);
    eb_xml_decode_entities(r.begin(), r.size() - 1, &b);
    EXPECT_EQ(std::string(b.data, b.len), "pre:&#65");
    eb_xml_decode_entities(r.begin(), r.size(), &b);
    EXPECT_EQ(std::string(b.data, b.len), "pre:&#65A");
    eb_xml_decode_entities(r.begin(), 0, &b);
    EXPECT_EQ(b.len, 9u);
    eb_buf_free(&b);
}

TEST(Decode, NulBytesAreCopied) {
    EXPECT_EQ(decoded(std::string_view("a\0&lt;\0", 7)), std::string("a\0<\0", 4));
}

} // namespace
