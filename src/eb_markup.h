// SPDX-License-Identifier: MIT
// The markup scanner's C++ side, for the readers: the same scans as the
// exported eb_find_tag and eb_tag_text family, with exhausted memory thrown
// as bad_alloc instead of folded into a NULL result.
#ifndef QUELVANT_EB_MARKUP_H
#define QUELVANT_EB_MARKUP_H

#include "eb_support.h"

#include <cstring>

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

} // namespace quelvant

#endif
