// SPDX-License-Identifier: MIT
// The table of book formats and the file-name filter that reads it. A new
// format is a reader module plus one row here.
#include "eb_formats.h"

#include <array>
#include <cctype>
#include <cstring>

namespace quelvant {

namespace {

// The order is the order of the content sniffs.
constexpr std::array<book_format, 3> k_formats{{
    {{"epub", nullptr}, sniff_epub, read_from_memory<parse_epub>, parse_epub},
    {{"fb2", nullptr}, sniff_fb2, parse_fb2, nullptr},
    {{"mobi", "azw", "azw3", nullptr}, sniff_mobi, read_from_memory<parse_mobi>, parse_mobi},
}};

bool names(const book_format &format, const char *ext) {
    for (const char *const *e = format.extensions; *e; ++e)
        if (std::strcmp(*e, ext) == 0)
            return true;
    return false;
}

} // namespace

const book_format *format_for_ext(const char *ext) {
    for (const book_format &format : k_formats)
        if (names(format, ext))
            return &format;
    return nullptr;
}

const book_format *format_for_content(const char *data, size_t len) {
    for (const book_format &format : k_formats)
        if (format.sniff(data, len))
            return &format;
    return nullptr;
}

} // namespace quelvant

extern "C" {

const char *eb_ext_lower(const char *path, char *out, size_t out_size) {
    static const char empty[] = "";
    if (!path || !out || out_size < 2)
        return empty;
    const char *slash = std::strrchr(path, '/');
    const char *dot = std::strrchr(path, '.');
    if (!dot || (slash && slash > dot)) {
        out[0] = '\0';
        return out;
    }
    size_t n = std::strlen(dot + 1);
    if (n > out_size - 1)
        n = out_size - 1;
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(dot[1 + i])));
    out[n] = '\0';
    return out;
}

int eb_is_ebook_ext(const char *ext) {
    return quelvant::format_for_ext(ext) != nullptr;
}

} // extern "C"
