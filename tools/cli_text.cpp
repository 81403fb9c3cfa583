// SPDX-License-Identifier: MIT
#include "cli_text.h"

namespace qcli {

// Decodes the UTF-8 character at s[i] and moves i past it. A byte that does
// not start a well-formed, shortest-form character yields invalid_code_point
// and moves i by one, so that every byte is visited.
char32_t next_code_point(std::string_view s, size_t &i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    size_t need = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        need = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        need = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        need = 3, cp = lead & 0x07, min = 0x10000;
    } else {
        ++i;
        return invalid_code_point;
    }
    if (s.size() - i <= need) {
        ++i;
        return invalid_code_point;
    }
    for (size_t k = 1; k <= need; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return invalid_code_point;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return invalid_code_point;
    }
    i += need + 1;
    return cp;
}

bool valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();)
        if (next_code_point(s, i) == invalid_code_point)
            return false;
    return true;
}

namespace {

// Columns a character takes on a terminal: none for combining marks, two for
// the wide East Asian ranges and emoji, one otherwise. A coarse table is
// enough to keep table columns aligned for the common scripts.
int code_point_width(char32_t cp) {
    struct range {
        char32_t lo, hi;
    };
    static constexpr range zero[] = {
        {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
        {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
        {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}};
    static constexpr range wide[] = {{0x1100, 0x115F},   {0x2E80, 0x303E},  {0x3041, 0x33FF},
                                     {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},  {0xA000, 0xA4CF},
                                     {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},  {0xFE30, 0xFE4F},
                                     {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},  {0x1F300, 0x1F64F},
                                     {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD}};
    for (const range &r : zero)
        if (cp >= r.lo && cp <= r.hi)
            return 0;
    for (const range &r : wide)
        if (cp >= r.lo && cp <= r.hi)
            return 2;
    return 1;
}

bool is_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

} // namespace

// The text with every control character (C0, DEL and C1, a line break or an
// escape among them) replaced by '?': a title or file name then cannot break
// a line of output apart or steer the terminal. Other bytes stay as they are.
std::string printable(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t start = i;
        char32_t cp = next_code_point(s, i);
        if (cp != invalid_code_point && is_control(cp))
            out += '?';
        else
            out.append(s.substr(start, i - start));
    }
    return out;
}

// Terminal columns of a printable() text; a stray byte counts as one column,
// as terminals show it as one replacement character.
size_t display_width(std::string_view s) {
    size_t width = 0;
    for (size_t i = 0; i < s.size();) {
        char32_t cp = next_code_point(s, i);
        width += cp == invalid_code_point ? 1 : static_cast<size_t>(code_point_width(cp));
    }
    return width;
}

// The longest prefix of s, whole characters only, that fits max_width columns
// once the ellipsis is appended; s itself when it fits already.
std::string shorten(std::string_view s, size_t max_width, std::string_view ellipsis) {
    if (display_width(s) <= max_width)
        return std::string(s);
    size_t room = display_width(ellipsis);
    if (room > max_width)
        return std::string(ellipsis.substr(0, max_width));
    room = max_width - room;
    size_t width = 0;
    size_t end = 0;
    for (size_t i = 0; i < s.size();) {
        char32_t cp = next_code_point(s, i);
        size_t w = cp == invalid_code_point ? 1 : static_cast<size_t>(code_point_width(cp));
        if (width + w > room)
            break;
        width += w;
        end = i;
    }
    return std::string(s.substr(0, end)).append(ellipsis);
}

// Like shorten, but keeps the end of s (the file name of a long path) and
// puts the ellipsis first.
std::string shorten_front(std::string_view s, size_t max_width, std::string_view ellipsis) {
    size_t width = display_width(s);
    if (width <= max_width)
        return std::string(s);
    size_t room = display_width(ellipsis);
    if (room > max_width)
        return std::string(ellipsis.substr(0, max_width));
    room = max_width - room;
    // Drop whole characters from the front until the rest fits.
    size_t start = 0;
    while (start < s.size() && width > room) {
        size_t i = start;
        char32_t cp = next_code_point(s, i);
        width -= cp == invalid_code_point ? 1 : static_cast<size_t>(code_point_width(cp));
        start = i;
    }
    return std::string(ellipsis).append(s.substr(start));
}

// One CSV field quoted the RFC 4180 way: in double quotes, doubling inner
// ones, whenever it holds a comma, a quote or a line break.
std::string csv_field(std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(s);
    std::string out = "\"";
    for (char c : s) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// s as a JSON string literal. Bytes from 0x80 up are copied as they are, so a
// non-UTF-8 file name comes back byte for byte when the text is read again.
void append_json_string(std::string &out, std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    out += '"';
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

} // namespace qcli
