// SPDX-License-Identifier: MIT
// The markup scanner's C++ side, for the readers: the same scans as the
// exported eb_find_tag and eb_tag_text family, with exhausted memory thrown
// as bad_alloc instead of folded into a NULL result.
#ifndef QUELVANT_EB_MARKUP_H
#define QUELVANT_EB_MARKUP_H

#include "eb_support.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace quelvant {

// The first c in [p, end), or nullptr (also when p >= end).
inline const char *find_byte(const char *p, const char *end, char c) {
    if (p >= end)
        return nullptr;
    return static_cast<const char *>(std::memchr(p, c, static_cast<size_t>(end - p)));
}

// The '<' of the end tag whose '>' lies just before close (an eb_find_close
// result). The end tag lies at or after the content, so the scan back stops
// there.
inline const char *content_end(const char *close) {
    const char *p = close - 1;
    while (*p != '<')
        --p;
    return p;
}

// Heap copy of src[0, n) with its character references decoded; null when
// that leaves nothing. Throws bad_alloc.
c_str decoded_copy(const char *src, size_t n);

// What eb_tag_text gives: the decoded, trimmed text of the first element
// called name in data[0, len) ("" for an empty element), or null when there
// is none or it has no text. Throws bad_alloc.
c_str tag_text(const char *data, size_t len, const char *name);

// The decoded, trimmed text of an element from its content to close (an
// eb_find_close result), or null when it has none. Throws bad_alloc.
c_str element_text(const char *content, const char *close);

// Ends a start tag's name.
inline bool ends_tag_name(char c) {
    return c == '>' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/';
}

// True when a start tag called name (n bytes) begins at lt, the '<' of
// [lt, end): what eb_find_tag(lt, end, name) tells by returning lt. The first
// byte is compared apart, since most tags differ there.
inline bool is_start_tag(const char *lt, const char *end, const char *name, size_t n) {
    // The byte after the name must lie inside the range too.
    return static_cast<size_t>(end - lt) >= n + 2 && (n == 0 || lt[1] == name[0]) && lt[1] != '/' &&
           lt[1] != '?' && lt[1] != '!' && std::memcmp(lt + 1, name, n) == 0 &&
           ends_tag_name(lt[1 + n]);
}

// One attribute asked of a start tag: its name, and the buffer that receives
// its value (out_size at least 1), cut to out_size - 1 bytes.
struct attr_request {
    std::string_view name;
    char *out;
    size_t out_size;
    bool found = false; // set by read_attrs
};

// What eb_attr_val(start, end, name, ...) gives for each request, all found
// in one scan of the range: the first name="value" in it, else the first
// name='value', else "" with found false. A value runs to its closing quote
// or to the end of the range.
void read_attrs(const char *start, const char *end, attr_request *requests, size_t count);

// XML white space: space, tab, line feed and carriage return.
inline bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// One attribute of a start tag, with its value as written (entities not yet
// decoded).
struct xml_attribute {
    std::string_view name;
    std::string_view value;
};

// Reads the attributes of one start tag as XML writes them: a name, white
// space allowed around '=', a value in either quote. Reading stops at the
// tag's end ('>' or "/>") or at the first thing that is no attribute there
// (a '<', an unquoted or unterminated value, the end of the text): then the
// tag is malformed. Every byte of the tag is read once.
class start_tag_reader {
  public:
    // after_name: the first byte after the element name; end: the text's end.
    start_tag_reader(const char *after_name, const char *end) : p_(after_name), end_(end) {}

    // The next attribute into a; false at the tag's end or when it is
    // malformed (see complete()).
    bool next(xml_attribute &a);
    // True once the tag has ended well; false while it is being read or
    // after a fault.
    bool complete() const { return complete_; }
    // Where reading stopped: just past the tag, or at the fault.
    const char *stop() const { return p_; }

  private:
    void skip_space();
    const char *p_;
    const char *end_;
    bool complete_ = false;
};

// Tells which elements of one name have no end tag that eb_find_close would
// find from their content, for elements met in document order, without a
// search to the end of the document for each one. The first question that
// may need such a search makes one pass over the rest of the document and
// keeps the level of nesting after each start and end tag; every later
// question is then answered from that record.
class unclosed_elements {
  public:
    unclosed_elements(const char *end, const char *name) : end_(end), name_(name) {}

    // What eb_find_close(content, end, name) gives, where content is just past
    // the '>' of a start tag of the element (not self-closed) that
    // eb_find_tag found, at or after the content of every earlier question.
    const char *close_of(const char *content);

  private:
    struct tag_event {
        const char *lt;    // the '<' of a start or end tag
        long level;        // nesting level after it
        long lowest_after; // the lowest level from this tag on
    };
    void record_from(const char *content);
    bool certainly_unclosed(const char *content) const;

    const char *end_;
    const char *name_;
    bool recorded_ = false;
    std::vector<tag_event> events_;
};

} // namespace quelvant

#endif
