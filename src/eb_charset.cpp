// SPDX-License-Identifier: MIT
// UTF-16 to UTF-8, and single-byte legacy encodings to UTF-8, through a 256-entry table that iconv
// fills once per conversion. A table (rather than iconv over the whole text)
// lets an undefined byte become U+FFFD instead of stopping the conversion.
#include "eb_charset.h"
#include "eb_utf8.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iconv.h>

namespace quelvant {
namespace {

struct iconv_guard {
    iconv_t cd;
    ~iconv_guard() {
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd);
    }
};

void put_replacement(byte_table &t, int b) {
    t.utf8[b][0] = 0xEF;
    t.utf8[b][1] = 0xBF;
    t.utf8[b][2] = 0xBD;
    t.len[b] = 3;
}

// Encoding names of the XML declaration that we convert: single-byte code
// pages only, so that the table approach is exact.
bool is_single_byte_name(std::string_view n) {
    auto starts = [&](std::string_view p) { return n.substr(0, p.size()) == p; };
    if (starts("windows-125") || starts("cp125"))
        return n.size() == (starts("cp") ? 6u : 12u);
    if (n == "koi8-r" || n == "koi8-u" || n == "cp866" || n == "ibm866" || n == "cp437" ||
        n == "cp850" || n == "latin1")
        return true;
    if (starts("iso-8859-") || starts("iso8859-"))
        return n.size() > (starts("iso-") ? 9u : 8u);
    return false;
}

// Fills table for the encoding `name`; false when it is unsuitable. An
// encoding iconv does not know is unsuitable; any other failure to open the
// conversion means that memory (or another resource) ran out, which must not
// be mistaken for an encoding to leave alone: it throws bad_alloc.
bool fill_byte_table(const char *name, byte_table &table) {
    errno = 0;
    iconv_guard g{iconv_open("UTF-8", name)};
    if (g.cd == reinterpret_cast<iconv_t>(-1)) {
        if (errno == EINVAL)
            return false;
        throw std::bad_alloc();
    }
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        char out[8];
        char *ip = &in;
        char *op = out;
        size_t il = 1, ol = sizeof out;
        iconv(g.cd, nullptr, nullptr, nullptr, nullptr);
        size_t r = iconv(g.cd, &ip, &il, &op, &ol);
        size_t n = sizeof out - ol;
        if (r == static_cast<size_t>(-1) || il != 0 || n == 0 || n > 3) {
            if (b < 0x80)
                return false; // not ASCII-compatible: leave such texts alone
            put_replacement(table, b);
            continue;
        }
        if (b < 0x80 && (n != 1 || out[0] != in))
            return false;
        std::memcpy(table.utf8[b], out, n);
        table.len[b] = static_cast<unsigned char>(n);
    }
    return true;
}

// The encoding name that the XML declaration opening text gives, lower-cased
// into name (48 bytes); false when there is none, or it holds a character
// that no encoding name has.
bool declared_encoding(std::string_view text, char (&name)[48]) {
    // The declaration must open the text (a UTF-8 BOM would mean UTF-8 anyway).
    if (text.substr(0, 5) != "<?xml")
        return false;
    size_t decl_end = text.find("?>");
    if (decl_end == std::string_view::npos || decl_end > 512)
        return false;
    std::string_view decl = text.substr(0, decl_end);
    size_t at = decl.find("encoding");
    if (at == std::string_view::npos)
        return false;
    auto skip_space = [&](size_t i) {
        while (i < decl.size() && std::isspace(static_cast<unsigned char>(decl[i])))
            ++i;
        return i;
    };
    size_t i = skip_space(at + 8);
    if (i >= decl.size() || decl[i] != '=')
        return false;
    i = skip_space(i + 1);
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\''))
        return false;
    char quote = decl[i++];
    size_t close = decl.find(quote, i);
    if (close == std::string_view::npos || close - i >= 40)
        return false;
    size_t n = 0;
    for (size_t k = i; k < close; ++k) {
        // Only the characters of an XML encoding name reach iconv, which
        // would otherwise also read "//" suffixes and the like from it.
        auto c = static_cast<unsigned char>(decl[k]);
        if (!std::isalnum(c) && c != '-' && c != '_' && c != '.')
            return false;
        name[n++] = static_cast<char>(std::tolower(c));
    }
    name[n] = '\0';
    return true;
}

} // namespace

c_str convert_with_table(const byte_table &table, const char *s, size_t n, size_t *out_len) {
    size_t need = 0;
    for (size_t i = 0; i < n; ++i)
        need += table.len[static_cast<unsigned char>(s[i])];
    c_str out(or_throw(static_cast<char *>(std::malloc(need + 1))));
    char *p = out.get();
    for (size_t i = 0; i < n; ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            *p++ = static_cast<char>(b);
            continue;
        }
        std::memcpy(p, table.utf8[b], table.len[b]);
        p += table.len[b];
    }
    *p = '\0';
    if (out_len)
        *out_len = need;
    return out;
}

c_str cp1252_to_utf8(const char *s, size_t n) {
    // Code points of 0x80-0x9F; the five bytes Windows-1252 leaves undefined
    // keep their C1 values, as web browsers decode them.
    static const unsigned short high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    byte_table t;
    for (int b = 0; b < 256; ++b) {
        uint32_t cp = b >= 0x80 && b < 0xA0 ? high[b - 0x80] : static_cast<uint32_t>(b);
        unsigned char utf8[4];
        size_t n_bytes = encode_utf8(cp, utf8); // 1 to 3: every value lies below U+FFFF
        std::memcpy(t.utf8[b], utf8, n_bytes);
        t.len[b] = static_cast<unsigned char>(n_bytes);
    }
    return convert_with_table(t, s, n, nullptr);
}

bool xml_to_utf8(const char *data, size_t len, c_str &out, size_t &out_len) {
    char name[48];
    if (!declared_encoding(std::string_view(data, len), name) || !is_single_byte_name(name))
        return false;
    byte_table table;
    if (!fill_byte_table(name, table))
        return false;
    out = convert_with_table(table, data, len, &out_len);
    return true;
}

namespace {

// The byte order of UTF-16 text and where its first unit starts; none when
// the text is no UTF-16.
enum class utf16_order { none, little, big };

utf16_order utf16_start(const unsigned char *b, size_t len, size_t &skip) {
    skip = 0;
    if (len < 2)
        return utf16_order::none;
    if (b[0] == 0xFF && b[1] == 0xFE) {
        skip = 2;
        return utf16_order::little;
    }
    if (b[0] == 0xFE && b[1] == 0xFF) {
        skip = 2;
        return utf16_order::big;
    }
    if (len >= 4 && b[0] == '<' && b[1] == 0 && b[2] == '?' && b[3] == 0)
        return utf16_order::little;
    if (len >= 4 && b[0] == 0 && b[1] == '<' && b[2] == 0 && b[3] == '?')
        return utf16_order::big;
    return utf16_order::none;
}

bool is_high_surrogate(uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}

bool is_low_surrogate(uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

} // namespace

bool utf16_to_utf8(const char *data, size_t len, c_str &out, size_t &out_len) {
    auto b = reinterpret_cast<const unsigned char *>(data);
    size_t at = 0;
    const utf16_order order = utf16_start(b, len, at);
    if (order == utf16_order::none)
        return false;
    auto unit = [&](size_t i) -> uint32_t {
        return order == utf16_order::little ? b[i] | (b[i + 1] << 8) : (b[i] << 8) | b[i + 1];
    };
    // Each unit becomes at most three bytes, a pair four, an odd byte three.
    c_str text(or_throw(static_cast<char *>(std::malloc((len - at) / 2 * 3 + 4))));
    auto p = reinterpret_cast<unsigned char *>(text.get());
    constexpr uint32_t k_replacement = 0xFFFD;
    for (; at + 1 < len; at += 2) {
        uint32_t cp = unit(at);
        if (is_high_surrogate(cp) && at + 3 < len && is_low_surrogate(unit(at + 2))) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(at + 2) - 0xDC00);
            at += 2;
        } else if (is_high_surrogate(cp) || is_low_surrogate(cp)) {
            cp = k_replacement;
        }
        p += encode_utf8(cp, p);
    }
    if (at < len)
        p += encode_utf8(k_replacement, p);
    *p = '\0';
    out_len = static_cast<size_t>(p - reinterpret_cast<unsigned char *>(text.get()));
    out = std::move(text);
    return true;
}

} // namespace quelvant
