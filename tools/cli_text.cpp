// SPDX-License-Identifier: MIT
#include "cli_text.h"

#include "cli_unicode.h"

#include <cstdlib>
#include <memory>
#include <new>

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

// Columns a character takes on a terminal, as utf8proc's tables have it:
// none for combining marks, two for wide East Asian characters and emoji.
size_t code_point_width(char32_t cp) {
    if (cp == invalid_code_point)
        return 1; // shown as one replacement character
    int w = utf8proc().utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
    return w > 0 ? static_cast<size_t>(w) : 0;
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
        width += code_point_width(cp);
    }
    return width;
}

std::string_view keep_front(std::string_view s, size_t columns) {
    size_t width = 0;
    size_t end = 0;
    for (size_t i = 0; i < s.size();) {
        size_t w = code_point_width(next_code_point(s, i));
        if (width + w > columns)
            break;
        width += w;
        end = i;
    }
    return s.substr(0, end);
}

std::string_view keep_back(std::string_view s, size_t columns) {
    size_t width = display_width(s);
    size_t start = 0;
    while (start < s.size() && width > columns) {
        size_t i = start;
        width -= code_point_width(next_code_point(s, i));
        start = i;
    }
    return s.substr(start);
}

namespace {

enum class kept_end { front, back };

std::string shorten_keeping(std::string_view s, size_t max_width, std::string_view ellipsis,
                            kept_end kept) {
    if (display_width(s) <= max_width)
        return std::string(s);
    size_t room = display_width(ellipsis);
    if (room > max_width)
        return std::string(ellipsis.substr(0, max_width));
    if (kept == kept_end::front)
        return std::string(keep_front(s, max_width - room)).append(ellipsis);
    return std::string(ellipsis).append(keep_back(s, max_width - room));
}

} // namespace

std::string shorten(std::string_view s, size_t max_width, std::string_view ellipsis) {
    return shorten_keeping(s, max_width, ellipsis, kept_end::front);
}

std::string shorten_front(std::string_view s, size_t max_width, std::string_view ellipsis) {
    return shorten_keeping(s, max_width, ellipsis, kept_end::back);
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

std::string case_key(std::string_view s) {
    utf8proc_uint8_t *folded = nullptr;
    auto options =
        static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);
    utf8proc_ssize_t n =
        utf8proc().utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>(s.data()),
                                static_cast<utf8proc_ssize_t>(s.size()), &folded, options);
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(folded, &std::free);
    if (n >= 0)
        return std::string(reinterpret_cast<const char *>(folded), static_cast<size_t>(n));
    if (n == UTF8PROC_ERROR_NOMEM)
        throw std::bad_alloc();
    std::string out(s); // not UTF-8: ASCII letters alone are folded
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace qcli
