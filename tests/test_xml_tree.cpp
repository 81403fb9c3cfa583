// SPDX-License-Identifier: MIT
// The element tree through its C++ interface: tags found wherever they fall
// against the 64-byte blocks the builder reads, and the views (texts,
// several attributes at once) equal to the copies.
#include "eb_xml_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quelvant::xml_first_start_tag;
using quelvant::xml_last_end_tag_by_text;
using quelvant::xml_plain_run_end;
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

// Trees that stop at the manifest's start tag, as the package reader builds
// them, and a manifest's items in every shape that changes what its children
// are or where it ends.
constexpr std::array<std::string_view, 1> k_until_metadata = {"metadata"};
constexpr std::array<std::string_view, 2> k_until_manifest = {"package", "manifest"};

const char *const k_manifests[] = {
    ("<package><metadata/><manifest><item id='a'/><!-- <item id='no'/> --><item id='b'>"
     "<item id='in'/></item><x:item id='c'/></manifest><spine/></package>"),
    // An ancestor's end tag ends it; an end tag of no open element does not.
    "<package><metadata/><manifest><item/></zz><b><item/></package><spine/>",
    "<package><metadata/><manifest><item/><item>",
    "<package><metadata/><manifest/><item/>",
    "<package><metadata/><manifest><item a='>'/><item b=\"</manifest>\"/></manifest ><spine/>",
    "<package><metadata/><manifest><manifest><item/></manifest><item/></manifest><item/>",
};

class TreeChildTags : public testing::TestWithParam<const char *> {};

// The start tags read from the text are those of the whole tree's children,
// and the reading ends where the whole tree's element does.
TEST_P(TreeChildTags, AreThoseOfTheWholeTree) {
    const std::string doc = GetParam();
    const xml_tree whole(doc), part(doc, {k_until_metadata, k_until_manifest});
    const size_t m = part.descendant(0, "manifest");
    ASSERT_EQ(m, whole.descendant(0, "manifest"));
    ASSERT_LT(part.size(), whole.size());
    std::vector<std::pair<std::string_view, std::string_view>> tags, want;
    const size_t end = part.each_child_tag(m, [&](const xml_tree::tag &t) {
        tags.emplace_back(t.local, t.text);
        return true;
    });
    for (size_t c : whole.at(m).children)
        want.emplace_back(whole.at(c).local, whole.at(c).tag);
    EXPECT_EQ(tags, want);
    const std::string_view inner = whole.at(m).inner;
    const size_t inner_end = static_cast<size_t>(inner.data() - doc.data()) + inner.size();
    const bool closed = inner_end < doc.size() || whole.at(m).tag.ends_with("/>");
    EXPECT_EQ(end, closed ? inner_end : xml_tree::npos);
}

INSTANTIATE_TEST_SUITE_P(Manifests, TreeChildTags, testing::ValuesIn(k_manifests));

// Lists long enough for the plain runs that may be passed over, with every
// kind of markup that ends such a run placed after some plain items.
std::string item_list(std::string_view breaker) {
    std::string doc = "<package><metadata/><manifest>";
    for (int i = 0; i < 12; ++i) {
        doc += "\n  <item id=\"i" + std::to_string(i) + "\" href=\"t/c" + std::to_string(i) +
               ".xhtml\" media-type=\"application/xhtml+xml\"/>";
        if (i == 6)
            doc += breaker;
    }
    return doc + "</manifest><spine/></package>";
}

const char *const k_breakers[] = {
    "",
    "<!-- <item id='hidden'/> -->",
    "<item id='q' href=\"a>b\"/>",
    "<item id=\"q\" title='it\"s'/>",
    "<item id=\"open\"><x/></item>",
    "</manifest><item id=\"after\"/>",
    "<9item/>",
    "<![CDATA[<item id='cd'/>]]>",
    "<?pi <item?>",
    "text \" with a quote",
    "a > b",
    "<item id=\"z\" />",
};

class TreeChildSkip : public testing::TestWithParam<const char *> {};

// An item list with its breaker, read whole and as the package reader
// builds it: the manifest's children, and where a reading of them ends.
struct item_reading {
    explicit item_reading(const char *breaker)
        : doc(item_list(breaker)), whole(doc), part(doc, {k_until_metadata, k_until_manifest}),
          manifest(part.descendant(0, "manifest")) {
        for (size_t c : whole.at(manifest).children)
            all.push_back(whole.at(c).tag);
        end = part.each_child_tag(manifest, [](const xml_tree::tag &) { return true; });
    }
    const std::string doc;
    const xml_tree whole, part;
    const size_t manifest;
    std::vector<std::string_view> all;
    size_t end = 0;
};

// Passed over or not, the children read from any point on are the whole
// tree's from there, and those passed over end before it.
TEST_P(TreeChildSkip, KeepsTheChildrenAfterIt) {
    const item_reading r(GetParam());
    const std::string &doc = r.doc;
    const xml_tree &part = r.part;
    const size_t m = r.manifest, end = r.end;
    const std::vector<std::string_view> &all = r.all;
    for (size_t skip = 0; skip <= doc.size(); skip += 7) {
        std::vector<std::string_view> seen;
        EXPECT_EQ(part.each_child_tag(
                      m,
                      [&](const xml_tree::tag &t) {
                          seen.push_back(t.text);
                          return true;
                      },
                      skip),
                  end)
            << skip;
        ASSERT_LE(seen.size(), all.size()) << skip;
        const size_t passed = all.size() - seen.size();
        EXPECT_TRUE(std::equal(seen.begin(), seen.end(), all.begin() + passed)) << skip;
        if (passed > 0) {
            const std::string_view last = all[passed - 1];
            EXPECT_LE(static_cast<size_t>(last.data() - doc.data()) + last.size(), skip) << skip;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Breakers, TreeChildSkip, testing::ValuesIn(k_breakers));

// How many of the manifest's children a reading that may pass over those
// before skip_before is given.
size_t children_read(const std::string &doc, size_t skip_before) {
    const xml_tree t(doc, {k_until_metadata, k_until_manifest});
    size_t seen = 0;
    t.each_child_tag(
        t.descendant(0, "manifest"),
        [&](const xml_tree::tag &) {
            ++seen;
            return true;
        },
        skip_before);
    return seen;
}

#if defined(__x86_64__)
// Where the run is plain, it is passed over: of twelve items, those that lie
// in whole 64-byte blocks before the last one.
TEST(TreeChildSkip, PassesOverAPlainRun) {
    const std::string doc = item_list("");
    const size_t seen = children_read(doc, doc.find("id=\"i11\""));
    EXPECT_GE(seen, 1u);
    EXPECT_LE(seen, 3u);
}
#endif

// Both ways of looking for a plain run find the same end, from every start
// and with every furthest end, whatever breaks the run, and in lists whose
// bytes were changed one at a time.
TEST(TreeChildSkip, WideAndNarrowRunsAgree) {
    std::vector<std::string> docs;
    for (const char *breaker : k_breakers)
        docs.push_back(item_list(breaker));
    const std::string plain = item_list("");
    for (size_t at = 0; at < plain.size(); at += 5)
        for (char c : {'<', '>', '"', '\'', '/', '&', '\x80', ' '}) {
            std::string changed = plain;
            changed[at] = c;
            docs.push_back(changed);
        }
    for (const std::string &doc : docs)
        for (size_t from = 0; from < 64 && from < doc.size(); from += 9)
            for (size_t to = from; to <= doc.size(); to += 13)
                ASSERT_EQ(xml_plain_run_end(doc, from, to, true),
                          xml_plain_run_end(doc, from, to, false))
                    << doc << " " << from << " " << to;
}

// Comments between the items are passed over with them: of items with a
// comment before every third, those before the block of the last one.
TEST(TreeChildSkip, PassesOverCommentsInARun) {
    std::string doc = "<package><metadata/><manifest>";
    for (int i = 0; i < 30; ++i)
        doc += (i % 3 ? "" : "\n  <!-- part " + std::to_string(i) + " <x> -->") +
               "\n  <item id=\"i" + std::to_string(i) + "\" href=\"t/c" + std::to_string(i) +
               ".xhtml\"/>";
    doc += "</manifest><spine/></package>";
    const size_t seen = children_read(doc, doc.find("id=\"i29\""));
#if defined(__x86_64__)
    EXPECT_GE(seen, 1u);
    EXPECT_LE(seen, 3u);
#else
    EXPECT_EQ(seen, 30u);
#endif
}

// With a skip asked again as the reading goes, every child that matters is
// read, in order, each passed over ends before where the skip asked then
// allowed, and the reading ends where the whole tree's element does.
TEST_P(TreeChildSkip, AskedAgainKeepsWhatMatters) {
    const item_reading r(GetParam());
    const std::string &doc = r.doc;
    const xml_tree &part = r.part;
    const size_t m = r.manifest, end = r.end;
    const std::vector<std::string_view> &all = r.all;
    for (size_t every = 1; every <= 5; ++every) {
        // Every `every`-th child matters: the skip gives the next one's start.
        std::vector<size_t> starts;
        for (size_t k = 0; k < all.size(); k += every)
            starts.push_back(static_cast<size_t>(all[k].data() - doc.data()));
        std::vector<std::string_view> seen;
        size_t allowed = 0; // the furthest the skip allowed so far
        const size_t got = part.each_child_tag_skipping(
            m,
            [&](const xml_tree::tag &t) {
                seen.push_back(t.text);
                return true;
            },
            [&](size_t pos) {
                const auto next = std::lower_bound(starts.begin(), starts.end(), pos);
                const size_t before = next == starts.end() ? doc.size() : *next;
                allowed = std::max(allowed, before);
                return before;
            });
        EXPECT_EQ(got, end) << every;
#if defined(__x86_64__)
        if (std::string_view(GetParam()).empty() && every == 5) {
            EXPECT_LT(seen.size(), all.size()); // a plain list is partly passed over
        }
#endif
        auto at = all.begin();
        for (std::string_view tag : seen) {
            at = std::find(at, all.end(), tag);
            ASSERT_NE(at, all.end()) << every << " " << tag;
            ++at;
        }
        for (size_t k = 0; k < all.size(); ++k) {
            const bool read = std::find(seen.begin(), seen.end(), all[k]) != seen.end();
            const size_t child_end =
                static_cast<size_t>(all[k].data() - doc.data()) + all[k].size();
            if (k % every == 0) {
                EXPECT_TRUE(read) << every << " " << all[k];
            } else if (!read) {
                EXPECT_LE(child_end, allowed) << every << " " << all[k];
            }
        }
    }
}

TEST(TreeChildTags, StopWhenAsked) {
    const std::string doc = "<package><metadata/><manifest><item/><item/><item/></manifest>";
    const xml_tree t(doc, {k_until_metadata, k_until_manifest});
    size_t seen = 0;
    EXPECT_EQ(t.each_child_tag(t.descendant(0, "manifest"),
                               [&](const xml_tree::tag &) { return ++seen < 2; }),
              xml_tree::npos);
    EXPECT_EQ(seen, 2u);
}

TEST(TreeChildTags, LastEndTagIsFoundAsText) {
    const std::string doc = "<p><opf:manifest><i/></opf:manifestx></opf:manifest\n>"
                            "<!-- </opf:manifest> --></opf:manifes>";
    const xml_tree t(doc);
    const size_t m = t.descendant(0, "manifest");
    EXPECT_EQ(xml_last_end_tag_by_text(doc, t.at(m)), doc.find("</opf:manifest> --"));
    const std::string open = "<p><manifest><i/></manifestx>";
    const xml_tree u(open);
    EXPECT_EQ(xml_last_end_tag_by_text(open, u.at(u.descendant(0, "manifest"))), xml_tree::npos);
}

// The first start tag of a name is the one the tree built as far as it
// finds: at any depth, past comments, CDATA and quoted markup, after end
// tags of no open element, and none beyond the tree's depth.
TEST(TreeFirstStartTag, IsTheTreesFirst) {
    std::vector<std::string> docs = {
        "</manifest><spine toc='ncx'><itemref/></spine>",
        "</manifest>\n  <!-- <spine a='1'> --><![CDATA[<spine b>]]><?pi <spine?>\n<spine c='2'/>",
        "<guide x='<spine>'><opf:spine dir=\"rtl\">",
        "</a></b><c><d></c><spine/>",
        "<spinex/><spine-a/><x:spine y='1'>",
        "no spine <here> </here>",
        "",
    };
    std::string deep;
    for (size_t i = 0; i < xml_tree::k_max_depth + 2; ++i)
        deep += i % 2 ? "<b>" : "<a>";
    docs.push_back(deep + "<spine deep='1'/>");
    docs.push_back(deep.substr(0, 3 * (xml_tree::k_max_depth - 1)) + "<spine shallow='1'/>");
    docs.push_back(deep + "</a></b></a></b><spine up='1'/>");
    constexpr std::array<std::string_view, 1> k_spine = {"spine"};
    for (const std::string &doc : docs) {
        const xml_tree t(doc, {{}, k_spine});
        const size_t n = t.descendant(0, "spine");
        EXPECT_EQ(xml_first_start_tag(doc, "spine"),
                  n == xml_tree::npos ? std::string_view() : t.at(n).tag)
            << doc;
    }
}

} // namespace
