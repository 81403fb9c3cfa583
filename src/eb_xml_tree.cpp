// SPDX-License-Identifier: MIT
// The element tree of eb_xml_tree.h.
#include "eb_xml_tree.h"

#include "eb_cpu.h"
#include "eb_support.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quelvant {
namespace {

// The bytes that end a name; the bytes that stop the scan of a tag.
constexpr std::array<bool, 256> byte_set(std::string_view bytes) {
    std::array<bool, 256> set{};
    for (char c : bytes)
        set[static_cast<unsigned char>(c)] = true;
    return set;
}
constexpr std::array<bool, 256> k_name_ends = byte_set(">/ \t\n\r=");

// The first position at or after `from` that holds one of the bytes Set, or
// s.size(). Tags and values are mostly short but the scans are many: sixteen
// bytes are compared at once, without a call.
template <char... Set> size_t find_any(std::string_view s, size_t from) {
    const char *p = s.data();
    size_t i = from;
#if defined(__x86_64__)
    auto hits = [p](size_t at) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at));
        __m128i hit = _mm_setzero_si128();
        ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(chunk, _mm_set1_epi8(Set)))), ...);
        return static_cast<unsigned>(_mm_movemask_epi8(hit));
    };
    for (; i + 16 <= s.size(); i += 16)
        if (const unsigned mask = hits(i))
            return i + static_cast<size_t>(std::countr_zero(mask));
    // The last bytes by one load that ends with the text, its first bytes
    // (looked at already) left out.
    if (i < s.size() && s.size() >= 16) {
        const size_t at = s.size() - 16;
        const unsigned mask = hits(at) & (~0u << (i - at));
        return mask ? at + static_cast<size_t>(std::countr_zero(mask)) : s.size();
    }
#endif
    for (; i < s.size(); ++i)
        if (((p[i] == Set) || ...))
            return i;
    return s.size();
}

// The closing quote of the value whose opening quote is at `open`, or
// s.size(); `refs` tells whether the value holds a '&'.
size_t value_end(std::string_view s, size_t open, bool &refs) {
    const char quote = s[open];
    size_t at = open + 1;
    for (;;) {
        at = quote == '"' ? find_any<'"', '&'>(s, at) : find_any<'\'', '&'>(s, at);
        if (at == s.size() || s[at] == quote)
            return at;
        refs = true;
        ++at;
    }
}

bool is_name_char(char c) {
    return !k_name_ends[static_cast<unsigned char>(c)];
}

std::string_view local_of(std::string_view name) {
    size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Position after a comment, CDATA section, declaration or processing
// instruction starting at lt, or 0 when lt starts none.
size_t skip_special(std::string_view s, size_t lt) {
    if (lt + 1 >= s.size() || (s[lt + 1] != '!' && s[lt + 1] != '?'))
        return 0;
    auto past = [&](std::string_view close, size_t from) {
        size_t at = s.find(close, from);
        return at == std::string_view::npos ? s.size() : at + close.size();
    };
    if (s.compare(lt, 4, "<!--") == 0)
        return past("-->", lt + 4);
    if (s.compare(lt, 9, "<![CDATA[") == 0)
        return past("]]>", lt + 9);
    if (lt + 1 < s.size() && (s[lt + 1] == '?' || s[lt + 1] == '!'))
        return past(">", lt + 2);
    return 0;
}

// Where the bytes that shape markup stand ('<' and '>' together, the double
// quotes, the apostrophes), worked out 64 bytes at a time: the builder asks
// for the next of some of them, and one block's marks answer every question
// about it. Apostrophes are rare in markup: a block is looked at for them
// once, and marked only when it holds one.
class markup_marks {
  public:
    enum kind : unsigned { lt = 1, gt = 2, dq = 4, sq = 8 };
    explicit markup_marks(std::string_view s) : s_(s) {}

    // The first position at or after pos holding a byte of the kinds, or
    // s.size().
    template <unsigned Kinds> size_t next(size_t pos) {
        while (pos < s_.size()) {
            const size_t base = pos & ~size_t{63};
            if (base != base_)
                load(base);
            uint64_t m = ((Kinds & (lt | gt)) ? angles_ : 0) | ((Kinds & dq) ? quotes_ : 0) |
                         ((Kinds & sq) ? apostrophes_ : 0);
            for (m &= ~uint64_t{0} << (pos - base); m; m &= m - 1) {
                const size_t i = base + static_cast<size_t>(std::countr_zero(m));
                // '<' and '>' share their marks.
                if ((Kinds & lt) && (Kinds & gt))
                    return i;
                if (!(Kinds & lt) && s_[i] == '<')
                    continue;
                if (!(Kinds & gt) && s_[i] == '>')
                    continue;
                return i;
            }
            pos = base + 64;
        }
        return s_.size();
    }

    // Just past the '>' ending the tag that starts at lt, as xml_tag_end
    // finds it, or npos. While no apostrophe is in the way, a '>' is taken
    // when the double quotes before it in the tag are even in number.
    size_t tag_end(size_t lt) {
        size_t pos = lt + 1;
        bool quoted = false; // whether pos lies inside double quotes
        while (pos < s_.size()) {
            const size_t base = pos & ~size_t{63};
            if (base != base_)
                load(base);
            const uint64_t live = ~uint64_t{0} << (pos - base);
            if (apostrophes_ & live)
                return quoted ? after_quote(pos) : quoted_tag_end(pos);
            const uint64_t quotes = quotes_ & live;
            for (uint64_t ends = angles_ & live; ends; ends &= ends - 1) {
                const uint64_t before = (ends & (~ends + 1)) - 1;
                const size_t i = base + static_cast<size_t>(std::countr_zero(ends));
                if (s_[i] == '>' && odd(quotes & before) == quoted)
                    return i + 1;
            }
            quoted ^= odd(quotes);
            pos = base + 64;
        }
        return std::string_view::npos;
    }

  private:
    // True when x has an odd number of bits set.
    static bool odd(uint64_t x) { return __builtin_parityll(x) != 0; }

    // tag_end from inside a double-quoted value at pos.
    size_t after_quote(size_t pos) {
        const size_t close = next<dq>(pos);
        return close == s_.size() ? std::string_view::npos : quoted_tag_end(close + 1);
    }

    // tag_end from pos, outside quotes, one quote at a time.
    size_t quoted_tag_end(size_t pos) {
        size_t i = pos;
        for (;;) {
            i = next<gt | dq | sq>(i);
            if (i == s_.size())
                return std::string_view::npos;
            if (s_[i] == '>')
                return i + 1;
            i = s_[i] == '"' ? next<dq>(i + 1) : next<sq>(i + 1);
            if (i == s_.size())
                return std::string_view::npos;
            ++i;
        }
    }

    void load(size_t base) {
        base_ = base;
        angles_ = quotes_ = apostrophes_ = 0;
#if defined(__x86_64__)
        if (s_.size() >= 64) {
            // The last block is read as the 64 bytes that end the text, the
            // bytes before the block shifted out.
            const size_t at = std::min(base, s_.size() - 64);
            __m128i chunks[4], any_apostrophe = _mm_setzero_si128();
            for (size_t q = 0; q < 4; ++q) {
                chunks[q] =
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(s_.data() + at + 16 * q));
                angles_ |= lanes(_mm_or_si128(_mm_cmpeq_epi8(chunks[q], _mm_set1_epi8('<')),
                                              _mm_cmpeq_epi8(chunks[q], _mm_set1_epi8('>'))),
                                 q);
                quotes_ |= lanes(_mm_cmpeq_epi8(chunks[q], _mm_set1_epi8('"')), q);
                any_apostrophe =
                    _mm_or_si128(any_apostrophe, _mm_cmpeq_epi8(chunks[q], _mm_set1_epi8('\'')));
            }
            if (_mm_movemask_epi8(any_apostrophe))
                for (size_t q = 0; q < 4; ++q)
                    apostrophes_ |= lanes(_mm_cmpeq_epi8(chunks[q], _mm_set1_epi8('\'')), q);
            angles_ >>= base - at;
            quotes_ >>= base - at;
            apostrophes_ >>= base - at;
            return;
        }
#endif
        const size_t end = std::min(s_.size(), base + 64);
        for (size_t i = base; i < end; ++i) {
            const uint64_t bit = uint64_t{1} << (i - base);
            angles_ |= s_[i] == '<' || s_[i] == '>' ? bit : 0;
            quotes_ |= s_[i] == '"' ? bit : 0;
            apostrophes_ |= s_[i] == '\'' ? bit : 0;
        }
    }

#if defined(__x86_64__)
    // The lanes of a comparison as bits, placed for chunk q of a block.
    static uint64_t lanes(__m128i hit, size_t q) {
        return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(hit))} << (16 * q);
    }
#endif

    std::string_view s_;
    size_t base_ = std::string_view::npos;
    uint64_t angles_ = 0, quotes_ = 0, apostrophes_ = 0;
};

// Walks the tags of s from pos by the tree's rules (comments, CDATA,
// declarations and processing instructions passed over, a '<' that starts no
// name left as text), calling on_start(lt, gt) for each start tag and
// on_end(lt, gt) for each end tag, lt at its '<' and gt just past its '>',
// until one returns false. The walk starts at pos, which lies outside tags;
// before each step, skip(pos) may move it on past markup that needs no
// reading.
template <class Start, class End, class Skip>
void walk_tags(std::string_view s, markup_marks &marks, Start on_start, End on_end, Skip skip,
               size_t pos = 0) {
    while ((pos = skip(pos)) < s.size()) {
        size_t lt = marks.next<markup_marks::lt>(pos);
        if (lt + 1 >= s.size())
            return;
        char next = s[lt + 1];
        if (next == '!' || next == '?') {
            pos = skip_special(s, lt);
            continue;
        }
        if (next != '/' && !is_name_char(next)) {
            pos = lt + 1;
            continue;
        }
        size_t gt = marks.tag_end(lt);
        if (gt == std::string_view::npos || !(next == '/' ? on_end(lt, gt) : on_start(lt, gt)))
            return;
        pos = gt;
    }
}

// A skip that moves nothing.
size_t no_skip(size_t pos) {
    return pos;
}

// Where the name from `from` ends in s, at gt at the latest.
size_t name_end(std::string_view s, size_t from, size_t gt) {
    return find_any<'>', '/', ' ', '\t', '\n', '\r', '='>(s.substr(0, gt), from);
}

// The names of start tags, read from the '<' on, with their local parts.
// Siblings mostly share their names: the last one read is tried first.
class sibling_names {
  public:
    std::string_view name(std::string_view s, size_t lt, size_t gt, std::string_view &local) {
        const size_t from = lt + 1, len = last_.size();
        if (len && from + len < gt && !is_name_char(s[from + len]) &&
            std::memcmp(s.data() + from, last_.data(), len) == 0) {
            local = s.substr(from + len - local_size_, local_size_);
            return s.substr(from, len);
        }
        last_ = s.substr(from, name_end(s, from, gt) - from);
        local = local_of(last_);
        local_size_ = local.size();
        return last_;
    }

  private:
    std::string_view last_;
    size_t local_size_ = 0;
};

// The elements open around the builder's position, innermost last: at most
// k_max_depth + 1 of them (the root and the nested ones), kept in place.
class open_elements {
  public:
    size_t size() const { return size_; }
    size_t operator[](size_t k) const { return at_[k]; }
    size_t back() const { return at_[size_ - 1]; }
    void push(size_t node) { at_[size_++] = node; }
    void cut(size_t k) { size_ = k; }

  private:
    std::array<size_t, xml_tree::k_max_depth + 1> at_;
    size_t size_ = 0;
};

// Whether the nodes built so far meet a reader's needs (see xml_needs).
class needs_tracker {
  public:
    explicit needs_tracker(const xml_needs &needs) {
        for (std::string_view local : needs.whole)
            add(local, true);
        for (std::string_view local : needs.started)
            add(local, false);
        unseen_ = left_ = count_;
    }
    // A node was built; the first of each name counts. True when the node
    // is one needed whole.
    bool started(size_t node, std::string_view local) {
        // Most names are of no wanted length.
        if (!unseen_ || local.size() >= 64 || !((sizes_ >> local.size()) & 1))
            return false;
        bool whole = false;
        for (size_t k = 0; k < count_; ++k) {
            want &w = wants_[k];
            if (w.node != xml_tree::npos || w.local != local)
                continue;
            w.node = node;
            --unseen_;
            if (w.whole)
                whole = true;
            else
                --left_;
        }
        return whole;
    }
    // A node's element ended.
    void ended(size_t node) {
        for (size_t k = 0; left_ && k < count_; ++k)
            if (wants_[k].whole && wants_[k].node == node)
                --left_;
    }
    bool met() const { return count_ && !left_; }

  private:
    struct want {
        std::string_view local;
        bool whole = false;
        size_t node = xml_tree::npos;
    };
    void add(std::string_view local, bool whole) {
        if (count_ < wants_.size()) {
            wants_[count_++] = {local, whole, xml_tree::npos};
            if (local.size() < 64)
                sizes_ |= uint64_t{1} << local.size();
        }
    }
    std::array<want, xml_tree::k_max_needs> wants_{};
    size_t count_ = 0, unseen_ = 0, left_ = 0;
    uint64_t sizes_ = 0; // bit k set when a wanted name has k bytes
};

class builder {
  public:
    builder(std::string_view s, std::vector<xml_tree::node> &nodes, const xml_needs &needs)
        : s_(s), nodes_(nodes), needs_(needs) {
        // A guess at the elements, so that the nodes rarely move.
        nodes_.reserve(std::min(s.size() / 64, xml_tree::k_max_nodes) + 1);
        nodes_.emplace_back();
        nodes_[0].inner = s;
        stack_.push(0);
    }
    void run();

    // Each node's children, in document order, from the parents.
    void link_children(std::vector<size_t> &list);

  private:
    void end_tag(size_t lt, size_t gt);
    void start_tag(size_t lt, size_t gt);

    std::string_view s_;
    std::vector<xml_tree::node> &nodes_;
    open_elements stack_;
    markup_marks marks_{s_};
    needs_tracker needs_;
};

void builder::end_tag(size_t lt, size_t gt) {
    const size_t n = name_end(s_, lt + 2, gt);
    std::string_view name = s_.substr(lt + 2, n - lt - 2);
    // The stack is at most k_max_depth deep, so this search is bounded.
    for (size_t k = stack_.size(); k-- > 1;) {
        if (nodes_[stack_[k]].name != name)
            continue;
        for (size_t j = stack_.size(); j-- > k;) {
            xml_tree::node &open = nodes_[stack_[j]];
            size_t from = static_cast<size_t>(open.inner.data() - s_.data());
            open.inner = s_.substr(from, lt - from);
            needs_.ended(stack_[j]);
        }
        stack_.cut(k);
        return;
    }
}

void builder::start_tag(size_t lt, size_t gt) {
    const size_t n = name_end(s_, lt + 1, gt);
    bool self_closing = s_[gt - 2] == '/';
    if (stack_.size() > xml_tree::k_max_depth || nodes_.size() >= xml_tree::k_max_nodes)
        return;
    // Built whole in place: a node made empty first costs a block clear.
    const std::string_view name = s_.substr(lt + 1, n - lt - 1);
    nodes_.push_back({name,
                      local_of(name),
                      s_.substr(lt, gt - lt),
                      self_closing ? s_.substr(gt, 0) : s_.substr(gt),
                      stack_.back(),
                      {}});
    const bool needed_whole = needs_.started(nodes_.size() - 1, nodes_.back().local);
    if (!self_closing)
        stack_.push(nodes_.size() - 1);
    else if (needed_whole)
        needs_.ended(nodes_.size() - 1);
}

void builder::link_children(std::vector<size_t> &list) {
    // A counting sort of the nodes by parent: ends[p] is where the children
    // of p end in list once it is filled. The counts share the list's
    // allocation, after its n - 1 places.
    const size_t n = nodes_.size();
    list.assign(2 * n - 1, 0);
    size_t *ends = list.data() + n - 1;
    for (size_t k = 1; k < n; ++k)
        ++ends[nodes_[k].parent];
    for (size_t p = 1; p < n; ++p)
        ends[p] += ends[p - 1];
    for (size_t k = n; k-- > 1;)
        list[--ends[nodes_[k].parent]] = k;
    for (size_t p = 0; p < n; ++p) {
        size_t end = p + 1 < n ? ends[p + 1] : n - 1;
        nodes_[p].children = std::span<const size_t>(list.data() + ends[p], end - ends[p]);
    }
}

void builder::run() {
    walk_tags(
        s_, marks_,
        [this](size_t lt, size_t gt) {
            start_tag(lt, gt);
            return !needs_.met();
        },
        [this](size_t lt, size_t gt) {
            end_tag(lt, gt);
            return !needs_.met();
        },
        no_skip);
}

} // namespace

size_t xml_tag_end(std::string_view s, size_t lt) {
    size_t i = lt + 1;
    for (;;) {
        i = find_any<'>', '"', '\''>(s, i);
        if (i == s.size())
            return std::string_view::npos;
        if (s[i] == '>')
            return i + 1;
        i = s[i] == '"' ? find_any<'"'>(s, i + 1) : find_any<'\''>(s, i + 1);
        if (i == s.size())
            return std::string_view::npos;
        ++i;
    }
}

namespace {

// Where the last "</" standing at or after from starts in s, before `before`
// (and so that the '/' lies in s); npos when none. Sixteen places are
// looked at once, from the end back.
size_t last_end_tag_open(std::string_view s, size_t from, size_t before) {
    size_t i = std::min(before, s.size() == 0 ? 0 : s.size() - 1); // places below i
#if defined(__x86_64__)
    for (; i >= from + 16; i -= 16) {
        const char *p = s.data() + i - 16;
        const __m128i lt = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)),
                                          _mm_set1_epi8('<'));
        const __m128i slash = _mm_cmpeq_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1)), _mm_set1_epi8('/'));
        if (const auto both = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(lt, slash))))
            return i - 16 + 31 - static_cast<size_t>(std::countl_zero(both));
    }
#endif
    for (; i > from; --i)
        if (s[i - 1] == '<' && s[i] == '/')
            return i - 1;
    return std::string_view::npos;
}

} // namespace

size_t xml_last_end_tag_by_text(std::string_view text, const xml_tree::node &e) {
    const size_t from = static_cast<size_t>(e.tag.data() - text.data()) + e.tag.size();
    // Back from the end, one "</" at a time.
    for (size_t at = text.size();
         (at = last_end_tag_open(text, from, at)) != std::string_view::npos;) {
        const size_t name = at + 2;
        if (text.compare(name, e.name.size(), e.name) == 0 &&
            (name + e.name.size() == text.size() || !is_name_char(text[name + e.name.size()])))
            return at;
    }
    return std::string_view::npos;
}

std::string_view xml_first_start_tag(std::string_view text, std::string_view local) {
    // The names of the elements open, outermost first, as the builder keeps
    // them: no element is taken beyond the depth or the count.
    // Left uninitialised: only the places below depth are read.
    struct name_view {
        const char *data;
        size_t size;
    };
    std::array<name_view, xml_tree::k_max_depth> open;
    size_t depth = 0, nodes = 1;
    std::string_view found;
    markup_marks marks(text);
    walk_tags(
        text, marks,
        [&](size_t lt, size_t gt) {
            if (depth + 1 > xml_tree::k_max_depth || nodes >= xml_tree::k_max_nodes)
                return true;
            ++nodes;
            const std::string_view name = text.substr(lt + 1, name_end(text, lt + 1, gt) - lt - 1);
            if (local_of(name) == local) {
                found = text.substr(lt, gt - lt);
                return false;
            }
            if (text[gt - 2] != '/')
                open[depth++] = {name.data(), name.size()};
            return true;
        },
        [&](size_t lt, size_t gt) {
            const std::string_view name = text.substr(lt + 2, name_end(text, lt + 2, gt) - lt - 2);
            for (size_t k = depth; k-- > 0;)
                if (std::string_view(open[k].data, open[k].size) == name) {
                    depth = k;
                    break;
                }
            return true;
        },
        no_skip);
    return found;
}

std::string xml_decoded(std::string_view text) {
    if (text.find('&') == std::string_view::npos)
        return std::string(text);
    // Decoding never lengthens a text, so with this reservation no append
    // inside the decoder can fail.
    owned_buf buf;
    buf.reserve(text.size() + 1);
    eb_xml_decode_entities(text.data(), text.size(), buf.get());
    return std::string(buf.data() ? buf.data() : "", buf.size());
}

xml_tree::xml_tree(std::string_view text) : xml_tree(text, xml_needs{}) {}

xml_tree::xml_tree(std::string_view text, const xml_needs &needs) {
    builder b(text, nodes_, needs);
    b.run();
    b.link_children(child_list_);
}

size_t xml_tree::child(size_t i, std::string_view local) const {
    for (size_t c : nodes_[i].children)
        if (nodes_[c].local == local)
            return c;
    return npos;
}

size_t xml_tree::descendant(size_t i, std::string_view local) const {
    // Nodes are stored in document order and a subtree is contiguous.
    const std::string_view inner = nodes_[i].inner;
    for (size_t k = i + 1; k < nodes_.size(); ++k) {
        const node &n = nodes_[k];
        if (i != 0 && n.tag.data() >= inner.data() + inner.size())
            break;
        if (n.local == local)
            return k;
    }
    return npos;
}

namespace {

// Where a run of plain tags from `from` on ends, `to` at the furthest: just
// past the run's last '>'. The run holds self-closing start tags, each '<'
// followed by a byte of 0x40 or more (a name's, never '/', '!' or '?'), each
// '>' after a '/', with nothing between them but text free of '<', '>' and
// quotes, and no apostrophe nor quoted '<' or '>' anywhere. Read by the
// builder's rules, each such tag ends at its first '>' and opens nothing.
// `from` when no run starts there. Looked at 64 bytes at a time, so that a
// long list of items costs a few instructions a byte.

#if defined(__x86_64__)
// One 64-byte block's marks, bit k for its byte k, and the parities of its
// quotes and of its '<' and '>' up to each byte.
struct run_marks {
    uint64_t lt, gt, dq, slash, high; // high: bytes of 0x40 or more
    bool apostrophe;
    uint64_t dq_parity, angle_parity;
};

// What a run carries from one block into the next.
struct run_state {
    bool quoted = false, in_tag = false, after_lt = false, after_slash = false;
};

// Takes the block at `at` into the run, moving `end` past its last '>';
// false, with nothing changed, when the block breaks the run.
inline bool run_takes(run_state &st, const run_marks &m, size_t at, size_t &end) {
    const uint64_t quotes = m.dq_parity ^ (st.quoted ? ~uint64_t{0} : 0);
    const uint64_t tags = m.angle_parity ^ (st.in_tag ? ~uint64_t{0} : 0);
    if (m.apostrophe || (((m.lt << 1) | st.after_lt) & ~m.high) ||
        (m.gt & ~((m.slash << 1) | st.after_slash)) || ((m.lt | m.gt) & quotes) || (m.lt & ~tags) ||
        (m.gt & tags) || (m.dq & ~tags))
        return false;
    if (m.gt)
        end = at + 64 - static_cast<size_t>(std::countl_zero(m.gt));
    st.quoted = quotes >> 63;
    st.in_tag = tags >> 63;
    st.after_lt = m.lt >> 63;
    st.after_slash = m.slash >> 63;
    return true;
}

// x with each bit made the parity of the bits up to it.
uint64_t prefix_parity(uint64_t x) {
    for (unsigned shift = 1; shift < 64; shift *= 2)
        x ^= x << shift;
    return x;
}

run_marks sse2_marks(const char *p) {
    run_marks m{};
    __m128i apostrophes = _mm_setzero_si128();
    for (size_t q = 0; q < 4; ++q) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * q));
        const auto bits = [q](__m128i hit) {
            return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(hit))} << (16 * q);
        };
        m.lt |= bits(_mm_cmpeq_epi8(c, _mm_set1_epi8('<')));
        m.gt |= bits(_mm_cmpeq_epi8(c, _mm_set1_epi8('>')));
        m.dq |= bits(_mm_cmpeq_epi8(c, _mm_set1_epi8('"')));
        m.slash |= bits(_mm_cmpeq_epi8(c, _mm_set1_epi8('/')));
        // 0x40 to 0x7F by a signed comparison, 0x80 and up by their sign.
        m.high |= bits(_mm_or_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8(0x3F)),
                                    _mm_cmplt_epi8(c, _mm_setzero_si128())));
        apostrophes = _mm_or_si128(apostrophes, _mm_cmpeq_epi8(c, _mm_set1_epi8('\'')));
    }
    m.apostrophe = _mm_movemask_epi8(apostrophes) != 0;
    m.dq_parity = prefix_parity(m.dq);
    m.angle_parity = prefix_parity(m.lt | m.gt);
    return m;
}

// The whole blocks of a run from `from` on: the start of the first that
// breaks it (or that does not fit before to), `end` moved past the last '>'
// of those taken.
size_t sse2_blocks(std::string_view s, size_t from, size_t to, size_t &end) {
    run_state st;
    size_t at = from;
    while (at + 64 <= to && run_takes(st, sse2_marks(s.data() + at), at, end))
        at += 64;
    return at;
}

#define EB_AVX2_CLMUL __attribute__((target("avx2,pclmul")))

EB_AVX2_CLMUL inline uint64_t bits64(__m256i low, __m256i high) {
    return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(low))} |
           uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

EB_AVX2_CLMUL inline uint64_t equal_bits(__m256i a, __m256i b, char c) {
    const __m256i v = _mm256_set1_epi8(c);
    return bits64(_mm256_cmpeq_epi8(a, v), _mm256_cmpeq_epi8(b, v));
}

// The parities by one carry-less product with a word of ones.
EB_AVX2_CLMUL inline uint64_t clmul_parity(uint64_t x) {
    const __m128i product =
        _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
    return static_cast<uint64_t>(_mm_cvtsi128_si64(product));
}

EB_AVX2_CLMUL inline run_marks avx2_marks(const char *p) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
    const __m256i floor = _mm256_set1_epi8(0x40), apostrophe = _mm256_set1_epi8('\'');
    run_marks m;
    m.lt = equal_bits(a, b, '<');
    m.gt = equal_bits(a, b, '>');
    m.dq = equal_bits(a, b, '"');
    m.slash = equal_bits(a, b, '/');
    // Unsigned bytes of 0x40 or more are their own maximum with 0x40.
    m.high = bits64(_mm256_cmpeq_epi8(_mm256_max_epu8(a, floor), a),
                    _mm256_cmpeq_epi8(_mm256_max_epu8(b, floor), b));
    const __m256i apostrophes =
        _mm256_or_si256(_mm256_cmpeq_epi8(a, apostrophe), _mm256_cmpeq_epi8(b, apostrophe));
    m.apostrophe = !_mm256_testz_si256(apostrophes, apostrophes);
    m.dq_parity = clmul_parity(m.dq);
    m.angle_parity = clmul_parity(m.lt | m.gt);
    return m;
}

EB_AVX2_CLMUL size_t avx2_blocks(std::string_view s, size_t from, size_t to, size_t &end) {
    run_state st;
    size_t at = from;
    while (at + 64 <= to && run_takes(st, avx2_marks(s.data() + at), at, end))
        at += 64;
    return at;
}

// Past the plain tags, comments and plain text from pos (outside tags) one
// byte at a time, until `until` at least, each construct ending before to:
// where the reading stopped, at `until` or later, or at the construct that
// breaks the run. The block reading hands over to this one where a block
// holds a comment, as manifests often do between their items.
size_t plain_constructs(std::string_view s, size_t pos, size_t until, size_t to) {
    while (pos < until) {
        const char c = s[pos];
        if (c == '>' || c == '"' || c == '\'')
            return pos;
        if (c != '<') {
            ++pos;
            continue;
        }
        if (s.compare(pos, 4, "<!--") == 0) {
            const size_t close = s.find("-->", pos + 4);
            if (close == std::string_view::npos || close + 3 > to)
                return pos;
            pos = close + 3;
            continue;
        }
        if (pos + 1 >= to || static_cast<unsigned char>(s[pos + 1]) < 0x40)
            return pos;
        bool quoted = false;
        size_t i = pos + 2;
        for (; i < to; ++i) {
            const char t = s[i];
            if (t == '\'' || t == '<' || (t == '>' && (quoted || s[i - 1] != '/')))
                return pos;
            if (t == '>')
                break;
            quoted ^= t == '"';
        }
        if (i >= to)
            return pos;
        pos = i + 1;
    }
    return pos;
}

// A run read by whole blocks (Blocks), and one construct at a time past
// each block that breaks it.
template <size_t (*Blocks)(std::string_view, size_t, size_t, size_t &)>
size_t run_end(std::string_view s, size_t from, size_t to) {
    size_t pos = from, end = from;
    for (;;) {
        const size_t broken = Blocks(s, pos, to, end);
        if (broken + 64 > to)
            return end;
        const size_t past = plain_constructs(s, end, broken + 64, to);
        if (past < broken + 64)
            return past;
        pos = end = past;
    }
}

#endif

size_t plain_run_end(std::string_view s, size_t from, size_t to) {
    return xml_plain_run_end(s, from, to, true);
}

// Reads the start tags directly in an element, from its content on, as the
// builder would: the elements open at a point of the content, outermost
// first, are the element's ancestors, the element, and those open inside it.
// An end tag closes the innermost one of its name; one that closes the
// element or an ancestor ends the reading.
class child_reader {
  public:
    child_reader(std::string_view content, size_t depth) : s_(content), base_(depth - 1) {}
    // The open elements up to the element itself, outermost first.
    void set_open(size_t k, std::string_view name) { open_[k] = {name.data(), name.size()}; }

    // Calls visit(context, tag) for each child's start tag until it returns
    // false; returns where the element's end tag starts in the content, or
    // npos. Where the reading stands directly in the element, the plain run
    // before skip (see xml_tree::child_skip) is passed over: before the first
    // child is visited only, unless skip.anywhere.
    size_t run(xml_tree::child_visitor visit, void *context, const xml_tree::child_skip &skip,
               size_t content) {
        markup_marks marks(s_);
        size_t next_try = 0; // a block that stopped a run is not looked at again
        walk_tags(
            s_, marks, [&](size_t lt, size_t gt) { return start(lt, gt, visit, context); },
            [&](size_t lt, size_t gt) { return end(lt, gt); },
            [&](size_t pos) {
                if (pos < next_try || size_ != base_ + 1 || size_ + 1 > xml_tree::k_max_depth ||
                    (visited_ && !skip.anywhere))
                    return pos;
                const size_t before = skip.before(skip.context, content + pos);
                const size_t to = before > content ? std::min(before - content, s_.size()) : 0;
                if (pos >= to)
                    return pos;
                const size_t past = plain_run_end(s_, pos, to);
                next_try = past + 64;
                return past;
            });
        return end_;
    }

  private:
    bool start(size_t lt, size_t gt, xml_tree::child_visitor visit, void *context) {
        // As the builder does, no element is taken beyond the depth.
        if (size_ + 1 > xml_tree::k_max_depth)
            return true;
        std::string_view local;
        const std::string_view name = names_.name(s_, lt, gt, local);
        const std::string_view tag = s_.substr(lt, gt - lt);
        if (size_ == base_ + 1) {
            visited_ = true;
            if (!visit(context, {local, tag}))
                return false;
        }
        if (!tag.ends_with("/>"))
            open_[size_++] = {name.data(), name.size()};
        return true;
    }
    bool end(size_t lt, size_t gt) {
        const std::string_view name = s_.substr(lt + 2, name_end(s_, lt + 2, gt) - lt - 2);
        for (size_t k = size_; k-- > 0;) {
            if (std::string_view(open_[k].data, open_[k].size) != name)
                continue;
            if (k <= base_) {
                end_ = lt;
                return false;
            }
            size_ = k;
            break;
        }
        return true;
    }

    // Left uninitialised: only the places below size_ are read.
    struct name_view {
        const char *data;
        size_t size;
    };
    std::string_view s_;
    size_t base_; // where the element stands among the open ones
    size_t size_ = base_ + 1;
    size_t end_ = xml_tree::npos;
    bool visited_ = false; // whether a child was visited
    std::array<name_view, xml_tree::k_max_depth + 1> open_;
    sibling_names names_;
};

} // namespace

size_t xml_plain_run_end(std::string_view s, size_t from, size_t to, bool wide) {
#if defined(__x86_64__)
    return wide && cpu_has_avx2_clmul() ? run_end<avx2_blocks>(s, from, to)
                                        : run_end<sse2_blocks>(s, from, to);
#else
    (void)s;
    (void)to;
    (void)wide;
    return from;
#endif
}

size_t xml_tree::visit_child_tags(size_t i, child_visitor visit, void *context,
                                  const child_skip &skip) const {
    const std::string_view s = nodes_[0].inner;
    const size_t content =
        static_cast<size_t>(nodes_[i].tag.data() - s.data()) + nodes_[i].tag.size();
    if (nodes_[i].tag.ends_with("/>"))
        return content;
    size_t depth = 0;
    for (size_t p = i; p != 0; p = nodes_[p].parent)
        ++depth;
    // i was built, so it lies within the depth.
    child_reader reader(s.substr(content), depth);
    for (size_t p = i, k = depth; p != 0; p = nodes_[p].parent)
        reader.set_open(--k, nodes_[p].name);
    const size_t end = reader.run(visit, context, skip, content);
    return end == npos ? npos : content + end;
}

std::string_view xml_tree::text(size_t i, xml_strings &keep) const {
    std::string_view s = nodes_[i].inner;
    const size_t at = find_any<'<', '&'>(s, 0);
    if (at == s.size())
        return s;
    // Plain text with references (as escaped markup is) needs no copy
    // before it is decoded.
    if (s[at] == '&' && s.find('<', at) == std::string_view::npos)
        return keep.keep(xml_decoded(s));
    return keep.keep(text(i));
}

std::vector<size_t> xml_tree::children(size_t i, std::string_view local) const {
    std::vector<size_t> out;
    for (size_t c : nodes_[i].children)
        if (nodes_[c].local == local)
            out.push_back(c);
    return out;
}

std::string xml_tree::text(size_t i) const {
    std::string_view s = nodes_[i].inner;
    std::string raw;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t lt = s.find('<', pos);
        raw += s.substr(pos, (lt == std::string_view::npos ? s.size() : lt) - pos);
        if (lt == std::string_view::npos)
            break;
        if (s.compare(lt, 9, "<![CDATA[") == 0) {
            size_t end = s.find("]]>", lt + 9);
            std::string_view data = s.substr(
                lt + 9, end == std::string_view::npos ? std::string_view::npos : end - lt - 9);
            // CDATA is literal: protect its '&' from decoding.
            for (char c : data)
                raw += c == '&' ? std::string("&amp;") : std::string(1, c);
            pos = end == std::string_view::npos ? s.size() : end + 3;
            continue;
        }
        size_t after = skip_special(s, lt);
        if (!after) {
            size_t gt = xml_tag_end(s, lt);
            after = gt == std::string_view::npos ? s.size() : gt;
        }
        pos = after;
    }
    return xml_decoded(raw);
}

namespace {

// Calls f(key, raw value, whether it holds references) for each attribute of
// the start tag t in order until f returns false; the attributes follow the
// element's name, which is name_size bytes long when known (else npos).
template <class F> void each_attr(std::string_view t, size_t name_size, F f) {
    size_t p = 1;
    if (name_size != std::string_view::npos)
        p += name_size;
    else
        while (p < t.size() && is_name_char(t[p]))
            ++p;
    while (p < t.size()) {
        while (p < t.size() && !is_name_char(t[p]))
            ++p;
        size_t start = p;
        while (p < t.size() && is_name_char(t[p]))
            ++p;
        std::string_view key = t.substr(start, p - start);
        while (p < t.size() && (t[p] == ' ' || t[p] == '\t' || t[p] == '\n' || t[p] == '\r'))
            ++p;
        if (key.empty() || p >= t.size() || t[p] != '=')
            continue;
        ++p;
        while (p < t.size() && (t[p] == ' ' || t[p] == '\t' || t[p] == '\n' || t[p] == '\r'))
            ++p;
        if (p >= t.size() || (t[p] != '"' && t[p] != '\''))
            continue;
        bool refs = false;
        size_t close = value_end(t, p, refs);
        if (close == t.size())
            return;
        std::string_view value = t.substr(p + 1, close - p - 1);
        p = close + 1;
        if (!f(key, value, refs))
            return;
    }
}

} // namespace

std::optional<std::string> xml_tree::attr(size_t i, std::string_view name) const {
    std::optional<std::string_view> exact, by_local;
    const bool qualified = name.find(':') != std::string_view::npos;
    each_attr(nodes_[i].tag, nodes_[i].name.size(),
              [&](std::string_view key, std::string_view value, bool) {
                  if (key == name)
                      exact = value;
                  else if (!by_local && !qualified && local_of(key) == name)
                      by_local = value;
                  return !exact;
              });
    if (std::optional<std::string_view> v = exact ? exact : by_local)
        return xml_decoded(*v);
    return std::nullopt;
}

void xml_tree::tag_attrs(std::string_view tag, const xml_attr_names &names,
                         std::span<std::optional<std::string_view>> values, xml_strings &keep) {
    attrs_after(tag, std::string_view::npos, names, values, keep);
}

void xml_tree::attrs_after(std::string_view tag, size_t name_size, const xml_attr_names &names,
                           std::span<std::optional<std::string_view>> values, xml_strings &keep) {
    const std::span<const std::string_view> list = names.names();
    const size_t count = std::min(list.size(), values.size());
    // Bit k for the names not yet given by an attribute of their very name.
    auto open = static_cast<uint16_t>((1u << count) - 1);
    uint16_t refs = 0;
    for (size_t k = 0; k < count; ++k)
        values[k].reset();
    each_attr(tag, name_size, [&](std::string_view key, std::string_view value, bool has_refs) {
        const std::string_view local = local_of(key);
        const auto by_key = static_cast<uint16_t>(names.of_size(key.size()) & open);
        const auto by_local =
            static_cast<uint16_t>(names.of_size(local.size()) & open & ~names.qualified());
        for (unsigned maybe = by_key | by_local; maybe; maybe &= maybe - 1) {
            const auto k = static_cast<size_t>(std::countr_zero(maybe));
            const auto bit = static_cast<uint16_t>(1u << k);
            const bool same = (by_key & bit) && key == list[k];
            if (same || (!values[k] && (by_local & bit) && local == list[k])) {
                values[k] = value;
                refs = static_cast<uint16_t>(has_refs ? refs | bit : refs & ~bit);
                if (same)
                    open = static_cast<uint16_t>(open & ~bit);
            }
        }
        return true;
    });
    for (size_t k = 0; refs && k < count; ++k)
        if (refs & (1u << k))
            values[k] = keep.keep(xml_decoded(*values[k]));
}

} // namespace quelvant
