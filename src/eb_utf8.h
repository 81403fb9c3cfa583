// SPDX-License-Identifier: MIT
// UTF-8: validity, as the JSON texts and the proposed file names need it,
// the encoder, and cuts that keep characters whole.
#ifndef QUELVANT_EB_UTF8_H
#define QUELVANT_EB_UTF8_H

#include <cstddef>
#include <cstdint>
#include <string>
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

// Writes code point cp (at most U+10FFFF, no surrogate) as UTF-8 into out
// and returns its length; 0, writing nothing, for a value that UTF-8 cannot
// carry.
inline size_t encode_utf8(uint32_t cp, unsigned char out[4]) {
    if (cp <= 0x7F) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp <= 0x7FF) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    // Surrogate code points are not characters; UTF-8 cannot carry them.
    if (cp >= 0xD800 && cp <= 0xDFFF)
        return 0;
    if (cp <= 0xFFFF) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    if (cp > 0x10FFFF)
        return 0;
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

// Appends code point cp as UTF-8; nothing for a value UTF-8 cannot carry.
inline void append_utf8(std::string &out, uint32_t cp) {
    unsigned char bytes[4];
    out.append(reinterpret_cast<const char *>(bytes), encode_utf8(cp, bytes));
}

inline bool is_utf8_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Bytes of the character that a lead byte announces; 0 when it is no lead.
inline size_t utf8_lead_length(unsigned char c) {
    if ((c & 0xE0) == 0xC0)
        return 2;
    if ((c & 0xF0) == 0xE0)
        return 3;
    if ((c & 0xF8) == 0xF0)
        return 4;
    return 0;
}

// The longest prefix of s of at most limit bytes that does not end inside a
// character.
inline size_t boundary_cut(std::string_view s, size_t limit) {
    if (s.size() <= limit)
        return s.size();
    size_t k = limit;
    for (int back = 0; back < 3 && k > 0 && is_utf8_continuation(s[k]); ++back)
        --k;
    // Four continuation bytes in a row belong to no character: nothing to keep whole.
    return is_utf8_continuation(s[k]) ? limit : k;
}

// Drops a character left incomplete at the end of s[0, len).
inline void drop_partial_char(const char *s, size_t &len) {
    size_t p = len;
    while (p > 0 && is_utf8_continuation(s[p - 1]))
        --p;
    if (p == 0)
        return;
    size_t need = utf8_lead_length(s[p - 1]);
    if (need > len - (p - 1))
        len = p - 1;
}

} // namespace quelvant

#endif
