// SPDX-License-Identifier: MIT
// UTF-8 validity, as the JSON texts and the proposed file names need it.
#ifndef QUELVANT_EB_UTF8_H
#define QUELVANT_EB_UTF8_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quelvant {

// Length of the valid UTF-8 character at the start of s (at most avail bytes
// readable), or 0 when s does not start one: stray continuation bytes,
// overlong forms, surrogates, code points beyond U+10FFFF and characters cut
// short are all refused. Bytes are read only while they can still belong to
// the character, so a NUL-terminated text may pass SIZE_MAX for avail.
inline size_t utf8_char_length(const unsigned char *s, size_t avail) {
    if (avail == 0)
        return 0;
    unsigned char c = s[0];
    if (c < 0x80)
        return 1;
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        lo = c == 0xE0 ? 0xA0 : lo;
        hi = c == 0xED ? 0x9F : hi;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        lo = c == 0xF0 ? 0x90 : lo;
        hi = c == 0xF4 ? 0x8F : hi;
    } else {
        return 0;
    }
    if (avail < 2 || s[1] < lo || s[1] > hi)
        return 0;
    for (size_t k = 2; k < n; ++k)
        if (k >= avail || (s[k] & 0xC0) != 0x80)
            return 0;
    return n;
}

// The length of s without a character left incomplete at its end: what is
// kept when a text cut at a byte count must not end inside a character. Only
// the last character is looked at; bytes that form no character elsewhere
// stay as they are.
inline size_t without_partial_char(std::string_view s) {
    size_t p = s.size();
    while (p > 0 && s.size() - p < 4 && (static_cast<unsigned char>(s[p - 1]) & 0xC0) == 0x80)
        --p;
    if (p == 0)
        return s.size();
    auto lead = static_cast<unsigned char>(s[p - 1]);
    size_t need = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    return need > s.size() - (p - 1) ? p - 1 : s.size();
}

inline bool is_valid_utf8(std::string_view text) {
    auto s = reinterpret_cast<const unsigned char *>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        size_t n = utf8_char_length(s + i, text.size() - i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

} // namespace quelvant

#endif
