// SPDX-License-Identifier: MIT
// Conversion of single-byte legacy encodings to UTF-8.
#ifndef QUELVANT_EB_CHARSET_H
#define QUELVANT_EB_CHARSET_H

#include <cstddef>
#include <string_view>

namespace quelvant {

// The UTF-8 form of each of the 256 bytes of a single-byte encoding. Bytes the
// encoding leaves undefined map to U+FFFD.
struct byte_table {
    unsigned char utf8[256][3];
    unsigned char len[256];
};

// Fills table for the encoding iconv knows as `name` (such as "CP1252" or
// "KOI8-R"). Returns false when iconv does not know it or it is not a
// single-byte, ASCII-compatible encoding.
bool load_byte_table(const char *name, byte_table &table) noexcept;

// Heap UTF-8 copy (NUL-terminated) of the n bytes at s, read through table;
// *out_len gets its length. NULL when memory runs out.
char *convert_with_table(const byte_table &table, const char *s, size_t n,
                         size_t *out_len) noexcept;

// Windows-1252 text as a heap UTF-8 string (NUL-terminated); NULL when memory
// runs out. Bytes 0x00-0x7F are copied.
char *cp1252_to_utf8(const char *s, size_t n) noexcept;

// When the XML declaration at the start of [data, data + len) names a
// single-byte encoding (windows-125x, koi8-r/u, iso-8859-x, cp866 and the
// like) that iconv can convert, stores a heap UTF-8 copy of the whole text
// (NUL-terminated) in *out and its length in *out_len and returns 1. Returns 0
// when the text is to be used as it stands (UTF-8, no declaration, unknown or
// multi-byte encoding), -1 when memory runs out.
int xml_to_utf8(const char *data, size_t len, char **out, size_t *out_len) noexcept;

} // namespace quelvant

#endif
