// SPDX-License-Identifier: MIT
// The tolerant markup scanner: start tags, element ends, attribute values and
// element texts found in XML held in memory, without a tree and without
// validation. Malformed markup is never an error here; whatever cannot be found
// yields NULL, -1 or an empty text, and the readers go on with what they have.
//
// Every function stays inside the range it is given: the bytes need not be
// NUL-terminated, so all searches are memchr/memcmp bounded by `end`.
#include "eb_markup.h"
#include "eb_utf8.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

using namespace quelvant;

namespace {

// Longest attribute name eb_attr_val accepts; a longer one finds nothing.
constexpr size_t k_max_attr_name = 123;

// The requests read_attrs serves in one scan of a tag: as many as a reader
// asks of one tag.
constexpr size_t k_attr_batch = 4;

// An entity reference ends at a ';' at most this many bytes after its '&'.
constexpr size_t k_max_ref = 16;

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The first '>' at or after a position, remembered across calls. The element
// scan asks for it at every nested start tag; without the memory a run of
// unclosed "<t <t <t" would rescan the rest of the text each time.
class gt_finder {
  public:
    explicit gt_finder(const char *end) : end_(end) {}
    const char *from(const char *p) {
        if (exhausted_)
            return nullptr;
        if (last_ && last_ >= p)
            return last_;
        last_ = find_byte(p, end_, '>');
        exhausted_ = last_ == nullptr;
        return last_;
    }

  private:
    const char *end_;
    const char *last_ = nullptr;
    bool exhausted_ = false;
};

// Walks the start and end tags of the element called name from start on, as
// the element scan counts them: on_tag(lt, +1) for a start tag that does not
// close itself, on_tag(lt, -1) for an end tag, until on_tag returns false.
// A self-closed start tag is stepped over whole, so a '<' inside it is not
// looked at; gt finds each start tag's '>'.
template <class F>
void walk_element_tags(const char *start, const char *end, const char *name, gt_finder &gt,
                       F &&on_tag) {
    const size_t n = std::strlen(name);
    const char *p = start;
    while (const char *lt = find_byte(p, end, '<')) {
        const size_t room = static_cast<size_t>(end - lt);
        p = lt + 1;
        if (room > n + 2 && lt[1] == '/') {
            if (std::memcmp(lt + 2, name, n) == 0 && (lt[2 + n] == '>' || is_space(lt[2 + n]))) {
                if (!on_tag(lt, -1))
                    return;
                p = lt + 2;
            }
            continue;
        }
        if (room > n + 1 && lt[1] != '!' && lt[1] != '/' && std::memcmp(lt + 1, name, n) == 0 &&
            (lt[1 + n] == '/' || lt[1 + n] == '>' || is_space(lt[1 + n]))) {
            const char *close = gt.from(lt);
            if (close && close[-1] == '/')
                p = close + 1; // <name/> opens and closes at once
            else if (!on_tag(lt, +1))
                return;
        }
    }
}

void append_utf8(eb_buf *buf, unsigned long cp) {
    // 0 and values past U+10FFFF name no character: nothing is written.
    if (cp == 0 || cp > 0x10FFFF)
        return;
    unsigned char out[4];
    eb_buf_append(buf, out, encode_utf8(static_cast<uint32_t>(cp), out));
}

// The value of a numeric reference whose digits run from p to the ';' at
// semi. strtoul needs a terminated text, so the digits are copied out first;
// they are shorter than k_max_ref, the ';' having been found within it.
unsigned long ref_value(const char *p, const char *semi, int base) {
    char digits[k_max_ref + 1];
    size_t n = static_cast<size_t>(semi - p);
    std::memcpy(digits, p, n);
    digits[n] = '\0';
    // A value too large for unsigned long comes back as ULONG_MAX, which is
    // past U+10FFFF and so writes nothing, as it should.
    return std::strtoul(digits, nullptr, base);
}

// Decodes the reference from '&' at amp to ';' at semi. False when it is not
// one we know, so that its text stays as written.
bool decode_ref(const char *amp, const char *semi, eb_buf *buf) {
    static const struct {
        std::string_view ref;
        char c;
    } named[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string_view ref(amp, static_cast<size_t>(semi - amp) + 1);
    for (const auto &e : named) {
        if (ref == e.ref) {
            eb_buf_append(buf, &e.c, 1);
            return true;
        }
    }
    if (amp[1] != '#')
        return false;
    if (amp[2] == 'x' || amp[2] == 'X')
        append_utf8(buf, ref_value(amp + 3, semi, 16));
    else
        append_utf8(buf, ref_value(amp + 2, semi, 10));
    return true;
}

// Strips the four bytes of XML white space from both ends of text[0, len),
// in place, and ends what is left with a NUL.
void trim_xml_space(char *text, size_t len) {
    size_t lead = 0;
    while (lead < len && is_xml_space(text[lead]))
        ++lead;
    size_t keep = len - lead;
    while (keep > 0 && is_xml_space(text[lead + keep - 1]))
        --keep;
    std::memmove(text, text + lead, keep);
    text[keep] = '\0';
}

// Decodes src[0, n) into the empty buf; false when that leaves nothing.
bool decode_into(owned_buf &buf, const char *src, size_t n) {
    if (n == 0)
        return false;
    // Decoding never lengthens a text, so one reservation holds it all and
    // no append of the decoder can fail.
    buf.reserve(n + 1);
    eb_xml_decode_entities(src, n, buf.get());
    return buf.size() != 0;
}

// Each name="..." or name='...' of the range ends at an '=' that a quote
// follows: a walk over the '=' bytes meets every request's first one of each
// quote in order, and stops once every request has a double-quoted value,
// which wins over any single-quoted one. At most k_attr_batch requests.
void read_attr_batch(const char *start, const char *end, attr_request *requests, size_t count) {
    const char *value[k_attr_batch][2] = {};
    size_t without_double = count;
    for (const char *eq = find_byte(start, end, '='); eq && without_double > 0;
         eq = find_byte(eq + 1, end, '=')) {
        if (end - eq < 2 || (eq[1] != '"' && eq[1] != '\''))
            continue;
        const int quote = eq[1] == '"' ? 0 : 1;
        const size_t before = static_cast<size_t>(eq - start);
        for (size_t i = 0; i < count; ++i) {
            std::string_view name = requests[i].name;
            // The byte before the '=' tells most names apart at once.
            if (value[i][0] || value[i][quote] || name.size() > before ||
                (!name.empty() && eq[-1] != name.back()) ||
                std::memcmp(eq - name.size(), name.data(), name.size()) != 0)
                continue;
            value[i][quote] = eq + 2;
            without_double -= quote == 0 ? 1 : 0;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        attr_request &r = requests[i];
        const int quote = value[i][0] ? 0 : 1;
        const char *from = value[i][quote];
        r.found = from != nullptr;
        r.out[0] = '\0';
        if (!from)
            continue;
        const char *to = find_byte(from, end, quote == 0 ? '"' : '\'');
        copy_cut(r.out, r.out_size, {from, static_cast<size_t>((to ? to : end) - from)});
    }
}

} // namespace

namespace quelvant {

c_str decoded_copy(const char *src, size_t n) {
    owned_buf buf;
    return decode_into(buf, src, n) ? buf.release() : nullptr;
}

c_str tag_text(const char *data, size_t len, const char *name) {
    if (!data)
        return nullptr;
    const char *end = data + len;
    const char *tag = eb_find_tag(data, end, name);
    const char *tag_end = tag ? find_byte(tag, end, '>') : nullptr;
    if (!tag_end)
        return nullptr;
    if (tag_end[-1] == '/')
        return copy_text("");
    const char *content = tag_end + 1;
    const char *close = eb_find_close(content, end, name);
    return close ? element_text(content, close) : nullptr;
}

c_str element_text(const char *content, const char *close) {
    owned_buf buf;
    if (!decode_into(buf, content, static_cast<size_t>(content_end(close) - content)))
        return nullptr;
    trim_xml_space(buf.data(), buf.size());
    return buf.release();
}

void start_tag_reader::skip_space() {
    while (p_ < end_ && is_xml_space(*p_))
        ++p_;
}

bool start_tag_reader::next(xml_attribute &a) {
    if (complete_)
        return false;
    const char *before = p_;
    skip_space();
    if (p_ < end_ && *p_ == '>') {
        complete_ = true;
        ++p_;
        return false;
    }
    if (end_ - p_ >= 2 && p_[0] == '/' && p_[1] == '>') {
        complete_ = true;
        p_ += 2;
        return false;
    }
    // An attribute must stand apart from the name or the value before it.
    if (p_ == before)
        return false;
    const char *name = p_;
    while (p_ < end_ && !is_xml_space(*p_) && *p_ != '=' && *p_ != '>' && *p_ != '/' &&
           *p_ != '<' && *p_ != '"' && *p_ != '\'')
        ++p_;
    const char *name_end = p_;
    skip_space();
    if (name == name_end || p_ == end_ || *p_ != '=')
        return false;
    ++p_;
    skip_space();
    if (p_ == end_ || (*p_ != '"' && *p_ != '\''))
        return false;
    const char quote = *p_++;
    const char *value = p_;
    // '<' never stands in a value: there the tag is broken off.
    while (p_ < end_ && *p_ != quote && *p_ != '<')
        ++p_;
    if (p_ == end_ || *p_ != quote)
        return false;
    a.name = {name, static_cast<size_t>(name_end - name)};
    a.value = {value, static_cast<size_t>(p_ - value)};
    ++p_;
    return true;
}

void read_attrs(const char *start, const char *end, attr_request *requests, size_t count) {
    for (size_t at = 0; at < count; at += k_attr_batch)
        read_attr_batch(start, end, requests + at, std::min(k_attr_batch, count - at));
}

const char *unclosed_elements::close_of(const char *content) {
    if (recorded_ && certainly_unclosed(content))
        return nullptr;
    const char *close = eb_find_close(content, end_, name_);
    if (!close && !recorded_)
        record_from(content);
    return close;
}

// The scan from any later content meets the same tags as this one from
// there on: a content starts just past a start tag's first '>', so it never
// lies inside a self-closed tag that this scan steps over. Only tags before
// the document's last '>' are kept, since an end tag after it closes nothing
// (eb_find_close finds no '>' for it).
void unclosed_elements::record_from(const char *content) {
    recorded_ = true;
    const char *last_gt = content;
    for (const char *p = end_; p > content; --p)
        if (p[-1] == '>') {
            last_gt = p - 1;
            break;
        }
    gt_finder gt(end_);
    long level = 0;
    walk_element_tags(content, end_, name_, gt, [&](const char *lt, int step) {
        if (lt > last_gt)
            return false;
        level += step;
        events_.push_back({lt, level, level});
        return true;
    });
    long lowest = level;
    for (size_t i = events_.size(); i-- > 0;) {
        lowest = std::min(lowest, events_[i].level);
        events_[i].lowest_after = lowest;
    }
}

// The element is unclosed when, from its content on, the nesting level never
// falls below the level at its content.
bool unclosed_elements::certainly_unclosed(const char *content) const {
    auto first = std::lower_bound(events_.begin(), events_.end(), content,
                                  [](const tag_event &e, const char *at) { return e.lt < at; });
    if (first == events_.end())
        return true;
    long level_at_content = first == events_.begin() ? 0 : std::prev(first)->level;
    return first->lowest_after >= level_at_content;
}

} // namespace quelvant

extern "C" {

const char *eb_find_tag(const char *start, const char *end, const char *name) {
    if (!start || !end || !name || start >= end)
        return nullptr;
    const size_t n = std::strlen(name);
    for (const char *p = start; const char *lt = find_byte(p, end, '<'); p = lt + 1)
        if (is_start_tag(lt, end, name, n))
            return lt;
    return nullptr;
}

// A forward scan that counts nested start tags of the same name; no recursion
// and, through gt_finder, each byte is looked at a bounded number of times.
const char *eb_find_close(const char *start, const char *end, const char *name) {
    if (!start || !end || !name || start >= end)
        return nullptr;
    gt_finder gt(end);
    size_t depth = 1;
    const char *result = nullptr;
    walk_element_tags(start, end, name, gt, [&](const char *lt, int step) {
        if (step > 0) {
            ++depth;
            return true;
        }
        if (--depth > 0)
            return true;
        const char *close = gt.from(lt);
        result = close ? close + 1 : nullptr;
        return false;
    });
    return result;
}

int eb_attr_val(const char *start, const char *end, const char *name, char *out, size_t out_size) {
    if (!start || !end || !name || !out || out_size == 0)
        return -1;
    const size_t n = std::strlen(name);
    if (n > k_max_attr_name)
        return -1;
    out[0] = '\0';
    if (start >= end)
        return -1;
    attr_request request{{name, n}, out, out_size};
    read_attrs(start, end, &request, 1);
    return request.found ? 0 : -1;
}

char *eb_tag_text(const char *data, size_t len, const char *name) {
    return guarded<char *>(nullptr, [&] { return tag_text(data, len, name).release(); });
}

void eb_xml_decode_entities(const char *src, size_t n, eb_buf *buf) {
    if (!src || !buf)
        return;
    const char *p = src;
    const char *end = src + n;
    while (p < end) {
        const char *amp = find_byte(p, end, '&');
        if (!amp) {
            eb_buf_append(buf, p, static_cast<size_t>(end - p));
            return;
        }
        eb_buf_append(buf, p, static_cast<size_t>(amp - p));
        const size_t after = static_cast<size_t>(end - amp) - 1;
        const char *semi =
            find_byte(amp + 1, amp + 1 + (after < k_max_ref ? after : k_max_ref), ';');
        if (semi && decode_ref(amp, semi, buf)) {
            p = semi + 1;
            continue;
        }
        // Not a reference we decode: keep the '&' and read on after it, so the
        // rest of the text stays as written.
        eb_buf_append(buf, "&", 1);
        p = amp + 1;
    }
}

} // extern "C"
