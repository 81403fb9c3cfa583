// SPDX-License-Identifier: MIT
// Conversion of UTF-16 and of single-byte legacy encodings to UTF-8.
#ifndef QUELVANT_EB_CHARSET_H
#define QUELVANT_EB_CHARSET_H

#include "eb_support.h"

#include <cstddef>
#include <string_view>

namespace quelvant {

// The UTF-8 form of each of the 256 bytes of a single-byte encoding. Bytes the
// encoding leaves undefined map to U+FFFD.
struct byte_table {
    unsigned char utf8[256][3];
    unsigned char len[256];
};

// Heap UTF-8 copy (NUL-terminated) of the n bytes at s, read through table;
// *out_len gets its length when not null. Throws bad_alloc.
c_str convert_with_table(const byte_table &table, const char *s, size_t n, size_t *out_len);

// Windows-1252 text as a heap UTF-8 string (NUL-terminated). Bytes 0x00-0x7F
// are copied. Throws bad_alloc.
c_str cp1252_to_utf8(const char *s, size_t n);

// When the XML declaration at the start of [data, data + len) names a
// single-byte encoding (windows-125x, koi8-r/u, iso-8859-x, cp866 and the
// like) that iconv can convert, stores a heap UTF-8 copy of the whole text
// (NUL-terminated) in out and its length in out_len and returns true. False
// when the text is to be used as it stands (UTF-8, no declaration, unknown or
// multi-byte encoding). Throws bad_alloc.
bool xml_to_utf8(const char *data, size_t len, c_str &out, size_t &out_len);

// When [data, data + len) is UTF-16 (a byte-order mark, little- or
// big-endian, or without one "<?" in UTF-16 as XML detects its encoding),
// stores a heap UTF-8 copy of the whole text (NUL-terminated, the mark left
// out) in out and its length in out_len and returns true. A lone surrogate
// and an odd last byte become U+FFFD. False when the text is no UTF-16.
// Throws bad_alloc.
bool utf16_to_utf8(const char *data, size_t len, c_str &out, size_t &out_len);

} // namespace quelvant

#endif
