// SPDX-License-Identifier: MIT
// A tolerant element tree over XML held in memory, for the full record's
// readers, which need an element's children, attributes and text together.
// Nothing is validated: an end tag without its start is ignored, elements
// left open end where the text ends. The tree is built in one pass; nesting
// deeper than k_max_depth and elements beyond k_max_nodes are skipped, so
// hostile markup costs time and memory linear in its size.
#ifndef QUELVANT_EB_XML_TREE_H
#define QUELVANT_EB_XML_TREE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quelvant {

// Texts decoded out of a document, kept as long as the views into them.
class xml_strings {
  public:
    std::string_view keep(std::string s) { return kept_.emplace_front(std::move(s)); }

  private:
    std::forward_list<std::string> kept_; // its elements never move
};

// What a reader needs of a document, by local name: the first element of
// each of `whole` with everything in it, and the start tag of the first of
// each of `started`.
struct xml_needs {
    std::span<const std::string_view> whole;
    std::span<const std::string_view> started;
};

// Attribute names read together from tags, indexed by their sizes so that
// each attribute is compared with the few names it may be; made once (at
// compile time for a constant list) by the readers that ask at many tags.
// At most k_max names.
class xml_attr_names {
  public:
    static constexpr size_t k_max = 16;
    constexpr xml_attr_names(std::span<const std::string_view> names)
        : names_(names.first(names.size() < k_max ? names.size() : k_max)) {
        for (size_t k = 0; k < names_.size(); ++k) {
            const auto bit = static_cast<uint16_t>(1u << k);
            const size_t n = names_[k].size();
            if (n < by_size_.size())
                by_size_[n] = static_cast<uint16_t>(by_size_[n] | bit);
            else
                long_ = static_cast<uint16_t>(long_ | bit);
            if (names_[k].find(':') != std::string_view::npos)
                qualified_ = static_cast<uint16_t>(qualified_ | bit);
        }
    }
    std::span<const std::string_view> names() const { return names_; }
    // The names (bit k for names()[k]) n bytes long.
    uint16_t of_size(size_t n) const {
        return n < by_size_.size() ? static_cast<uint16_t>(by_size_[n] | long_) : long_;
    }
    // The names that hold a prefix, which only a key of that very name gives.
    uint16_t qualified() const { return qualified_; }

  private:
    std::span<const std::string_view> names_;
    std::array<uint16_t, 32> by_size_{};
    uint16_t long_ = 0, qualified_ = 0;
};

class xml_tree {
  public:
    static constexpr size_t k_max_depth = 256;
    static constexpr size_t k_max_nodes = 200000;
    static constexpr size_t npos = static_cast<size_t>(-1);

    struct node {
        std::string_view name;  // as written, with its prefix
        std::string_view local; // without it
        std::string_view tag;   // the start tag, '<' to '>'
        std::string_view inner; // the content, up to its end tag
        size_t parent = npos;
        std::span<const size_t> children; // in document order
    };
    // A start tag, '<' to '>', with its element's local name.
    struct tag {
        std::string_view local;
        std::string_view text;
    };

    explicit xml_tree(std::string_view text);
    // Builds only as far as the document meets the needs: its nodes are the
    // first ones of the whole document's tree, so that the elements needed
    // have the same children, texts and attributes, and descendant(0, name)
    // finds the same first one. What comes after is left out. At most
    // k_max_needs names.
    static constexpr size_t k_max_needs = 8;
    xml_tree(std::string_view text, const xml_needs &needs);
    // The nodes' children point into the tree.
    xml_tree(const xml_tree &) = delete;
    xml_tree &operator=(const xml_tree &) = delete;

    // Node 0 is a root above the document's elements.
    const node &at(size_t i) const { return nodes_[i]; }
    size_t size() const { return nodes_.size(); }

    // The first child (of any depth below i when deep) whose local name is
    // name, or npos.
    size_t child(size_t i, std::string_view local) const;
    size_t descendant(size_t i, std::string_view local) const;
    // The children of i called local, in order.
    std::vector<size_t> children(size_t i, std::string_view local) const;
    // Calls f(tag) with the start tags of i's children in order, read from
    // the document whether the tree built them or not, until f returns
    // false. Returns where i's content ends (its end tag's '<'), or npos
    // when f stopped the reading or the text ended first. Children that end
    // before the text's position skip_before may be passed over, when they
    // are only self-closing tags in plain markup (comments between them
    // too): the caller knows that none of them matters to f. Those passed
    // over come before every child f is called with.
    template <class F> size_t each_child_tag(size_t i, F &&f, size_t skip_before = 0) const {
        const child_skip skip{[](void *context, size_t) { return *static_cast<size_t *>(context); },
                              &skip_before, false};
        return visit_child_tags(i, visitor_of(f), &f, skip);
    }
    // The same, where the children that end before skip(pos) may be passed
    // over wherever the reading stands directly in i's content at the text's
    // position pos, also between children f was called with: skip tells,
    // from what f has seen so far, where the next child that may matter to
    // f can start at the earliest.
    template <class F, class S> size_t each_child_tag_skipping(size_t i, F &&f, S &&skip) const {
        using skip_fn = std::remove_reference_t<S>;
        const child_skip how{
            [](void *context, size_t pos) { return (*static_cast<skip_fn *>(context))(pos); },
            &skip, true};
        return visit_child_tags(i, visitor_of(f), &f, how);
    }

    // The element's text: its content without markup, references decoded.
    std::string text(size_t i) const;
    // The same, as a view into the document when the content is plain text,
    // else into keep.
    std::string_view text(size_t i, xml_strings &keep) const;
    // An attribute's decoded value, by qualified name or, failing that, by
    // local name under any prefix; nullopt when the tag has none.
    std::optional<std::string> attr(size_t i, std::string_view name) const;
    // Several attributes in one pass over the tag: values[k] is what
    // attr(i, names[k]) gives, as a view into the document or, when it had
    // references to decode, into keep. At most k_max_names names.
    static constexpr size_t k_max_names = xml_attr_names::k_max;
    void attrs(size_t i, const xml_attr_names &names,
               std::span<std::optional<std::string_view>> values, xml_strings &keep) const {
        attrs_after(nodes_[i].tag, nodes_[i].name.size(), names, values, keep);
    }
    void attrs(size_t i, std::span<const std::string_view> names,
               std::span<std::optional<std::string_view>> values, xml_strings &keep) const {
        attrs(i, xml_attr_names(names), values, keep);
    }
    // The same for a start tag given as text.
    static void tag_attrs(std::string_view tag, const xml_attr_names &names,
                          std::span<std::optional<std::string_view>> values, xml_strings &keep);

    using child_visitor = bool (*)(void *context, const tag &t);
    // Where children may be passed over (see each_child_tag): before
    // before(context, pos), and after children were visited when anywhere.
    struct child_skip {
        size_t (*before)(void *context, size_t pos);
        void *context;
        bool anywhere;
    };

  private:
    // tag_attrs for a tag whose name is name_size bytes long (npos: not known).
    static void attrs_after(std::string_view tag, size_t name_size, const xml_attr_names &names,
                            std::span<std::optional<std::string_view>> values, xml_strings &keep);
    template <class F> static child_visitor visitor_of(F &) {
        using fn = std::remove_reference_t<F>;
        return [](void *context, const tag &t) { return (*static_cast<fn *>(context))(t); };
    }
    size_t visit_child_tags(size_t i, child_visitor visit, void *context,
                            const child_skip &skip) const;

    std::vector<node> nodes_;
    std::vector<size_t> child_list_; // the children of every node, by parent
};

// Just past the '>' ending the tag that starts at lt (quoted values may hold
// '>'), or npos.
size_t xml_tag_end(std::string_view s, size_t lt);

// Where the last end tag of element e stands in the text after e's start
// tag ("</" and e's name, then a byte that ends a name), found as text, so
// also in a comment or a quoted value; npos when nowhere.
size_t xml_last_end_tag_by_text(std::string_view text, const xml_tree::node &e);

// The start tag of the first element called local (any depth) in the tree of
// text, as xml_tree(text, {{}, {local}}).descendant(0, local) finds it, but
// without building the tree; "" when there is none.
std::string_view xml_first_start_tag(std::string_view text, std::string_view local);

// Where the run of plain tags from `from` on that each_child_tag may pass
// over ends, `to` at the furthest (`from` when there is none): looked for
// with the widest vectors the processor has when wide, else with 16-byte
// ones, which give the same answer.
size_t xml_plain_run_end(std::string_view s, size_t from, size_t to, bool wide);

// Decodes the character references of XML text.
std::string xml_decoded(std::string_view text);

} // namespace quelvant

#endif
