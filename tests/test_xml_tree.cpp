// SPDX-License-Identifier: MIT
// The element tree through its C++ interface: tags found wherever they fall
// against the 64-byte blocks the builder reads, and the views (texts,
// several attributes at once) equal to the copies.
#include "eb_xml_tree.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace {

using quelvant::xml_strings;
using quelvant::xml_tag_end;
using quelvant::xml_tree;

// Start tags whose quoted values hold '>' and the other quote.
const char *const k_tags[] = {
    R"(<a x="1>'2" y='3>"4'>)",
    R"(<a x='one' y="two" z='th"ree'>)",
    R"(<a x=">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>">)",
    R"(<a x="'''''''''''''''''''''''''''''''''''''''''''''''''''''''''''''''''''''''" y='>'>)",
};

class TreeTags : public testing::TestWithParam<const char *> {};

// Each tag after every prefix length up to two blocks and a half, so that
// its quotes and its end land on both sides of every block boundary.
TEST_P(TreeTags, FoundAtEveryOffset) {
    const std::string tag = GetParam();
    for (size_t prefix = 0; prefix < 160; ++prefix) {
        const std::string doc = "<r>" + std::string(prefix, 'x') + "'\"" + tag + "t</a></r>";
        const xml_tree t(doc);
        ASSERT_EQ(t.size(), 3u) << prefix;
        const size_t a = t.child(1, "a");
        ASSERT_NE(a, xml_tree::npos) << prefix;
        EXPECT_EQ(t.at(a).tag, tag) << prefix;
        EXPECT_EQ(t.at(a).inner, "t") << prefix;
        const size_t lt = doc.find("<a");
        EXPECT_EQ(xml_tag_end(doc, lt), lt + tag.size()) << prefix;
    }
}

INSTANTIATE_TEST_SUITE_P(Quotes, TreeTags, testing::ValuesIn(k_tags));

TEST(TreeTags, UnclosedQuoteEndsTheTree) {
    for (size_t prefix = 0; prefix < 80; ++prefix) {
        const std::string doc = "<r>" + std::string(prefix, ' ') + "<a x=\"1><b>t</b>";
        const xml_tree t(doc);
        EXPECT_EQ(t.size(), 2u) << prefix;
        EXPECT_EQ(xml_tag_end(doc, doc.find("<a")), std::string_view::npos) << prefix;
    }
}

TEST(TreeViews, AttributesInOnePassEqualOneByOne) {
    const std::string doc = R"(<m opf:role="aut" role="edt" xml:lang='f&amp;r' file-as="A, B"/>)";
    const xml_tree t(doc);
    constexpr std::array<std::string_view, 6> names = {"role",     "opf:role", "lang",
                                                       "xml:lang", "file-as",  "missing"};
    std::array<std::optional<std::string_view>, names.size()> values;
    xml_strings keep;
    t.attrs(1, names, values, keep);
    for (size_t k = 0; k < names.size(); ++k) {
        std::optional<std::string> one = t.attr(1, names[k]);
        ASSERT_EQ(values[k].has_value(), one.has_value()) << names[k];
        if (one) {
            EXPECT_EQ(*values[k], *one) << names[k];
        }
    }
    EXPECT_EQ(values[0], "edt");
    EXPECT_EQ(values[2], "f&r");
}

TEST(TreeViews, TextViewEqualsTheCopy) {
    const std::string doc = "<r><a>plain</a><b>x &amp; y</b><c>in <i>line</i></c>"
                            "<d><![CDATA[a&b]]></d><e/></r>";
    const xml_tree t(doc);
    xml_strings keep;
    for (size_t i = 1; i < t.size(); ++i)
        EXPECT_EQ(t.text(i, keep), t.text(i)) << t.at(i).name;
    EXPECT_EQ(t.text(t.child(1, "a"), keep).data(), doc.data() + doc.find("plain"));
}

} // namespace
