// SPDX-License-Identifier: MIT
// Text helpers of the command-line tool: UTF-8 walking, terminal-safe display
// text, cell widths and CSV quoting. Book metadata and file names are bytes,
// not necessarily UTF-8, so everything here accepts any byte sequence.
#ifndef QUELVANT_CLI_TEXT_H
#define QUELVANT_CLI_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace qcli {

constexpr char32_t invalid_code_point = 0xFFFFFFFF;

// Decodes the UTF-8 character at s[i] and moves i past it. A byte that does
// not start a well-formed, shortest-form character yields invalid_code_point
// and moves i by one, so that every byte is visited.
char32_t next_code_point(std::string_view s, size_t &i);

bool valid_utf8(std::string_view s);

// The text with every control character (C0, DEL and C1, a line break or an
// escape among them) replaced by '?': a title or file name then cannot break
// a line of output apart or steer the terminal. Other bytes stay as they are.
std::string printable(std::string_view s);

// Terminal columns of a printable() text; a stray byte counts as one column,
// as terminals show it as one replacement character.
size_t display_width(std::string_view s);

// The longest prefix (suffix) of s, whole characters only, that fits columns.
std::string_view keep_front(std::string_view s, size_t columns);
std::string_view keep_back(std::string_view s, size_t columns);

// The longest prefix of s, whole characters only, that fits max_width columns
// once the ellipsis is appended; s itself when it fits already.
std::string shorten(std::string_view s, size_t max_width, std::string_view ellipsis);

// Like shorten, but keeps the end of s (the file name of a long path) and
// puts the ellipsis first.
std::string shorten_front(std::string_view s, size_t max_width, std::string_view ellipsis);

// One CSV field quoted the RFC 4180 way: in double quotes, doubling inner
// ones, whenever it holds a comma, a quote or a line break.
std::string csv_field(std::string_view s);

// s as a JSON string literal. Bytes from 0x80 up are copied as they are, so a
// non-UTF-8 file name comes back byte for byte when the text is read again.
void append_json_string(std::string &out, std::string_view s);

// The key under which a case-insensitive file system files a name: Unicode
// case folding of its composed form (ASCII folding alone for bytes that are
// not UTF-8).
std::string case_key(std::string_view s);

} // namespace qcli

#endif
