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

constexpr std::array<std::string_view, 2> k_whole = {"metadata", "manifest"};
constexpr std::array<std::string_view, 2> k_started = {"package", "spine"};

// The nodes of the tree built for the needs are the first ones of the whole
// tree, and those of the needed elements are complete.
void expect_prefix(const std::string &doc, size_t left_out) {
    const xml_tree whole(doc), part(doc, {k_whole, k_started});
    ASSERT_EQ(part.size() + left_out, whole.size());
    for (std::string_view name : {"package", "metadata", "manifest", "spine"})
        EXPECT_EQ(part.descendant(0, name), whole.descendant(0, name)) << name;
    for (size_t i = 1; i < part.size(); ++i)
        EXPECT_EQ(part.at(i).tag, whole.at(i).tag);
    for (std::string_view name : k_whole) {
        const size_t n = whole.descendant(0, name);
        for (size_t i = n; n != xml_tree::npos && i < part.size(); ++i)
            if (whole.at(i).tag.data() < whole.at(n).inner.data() + whole.at(n).inner.size()) {
                EXPECT_EQ(part.at(i).inner, whole.at(i).inner) << whole.at(i).name;
                EXPECT_EQ(part.children(i, "item"), whole.children(i, "item"));
            }
    }
}

TEST(TreeNeeds, StopsAfterWhatIsNeeded) {
    expect_prefix("<package><metadata><title>T</title><meta name='a'/></metadata>"
                  "<manifest><item id='x'/><item id='y'/></manifest>"
                  "<spine><itemref/><itemref/></spine><guide/></package>",
                  3);
    // A spine before the manifest ends is read as far as the manifest.
    expect_prefix("<package><spine><itemref/></spine><metadata/><manifest><item/></manifest>"
                  "<guide><reference/></guide></package>",
                  2);
}

TEST(TreeNeeds, BuildsWholeWhenANeedIsNotMet) {
    expect_prefix("<package><metadata><title>T</title><manifest/><spine><x/></spine>", 0);
    expect_prefix("<package><metadata/><spine/><manifest><item/><item/>", 0);
}

} // namespace
