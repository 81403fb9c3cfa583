// SPDX-License-Identifier: MIT
// The table of book formats and the file-name filter that reads it. A new
// format is a reader module plus one row here.
#include "eb_formats.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace quelvant {

namespace {

// The order is the order of the content sniffs: a ZIP archive holding one
// FB2 book or a comic's pages is told from an EPUB before the EPUB sniff,
// which takes any ZIP archive, is tried.
// A plain array, so that its size is the number of rows written.
constexpr book_format k_formats[] = {
    {{"zip", "fbz", nullptr}, sniff_fb2_zip, read_from_memory<parse_fb2_zip>, parse_fb2_zip, true},
    {{"cbz", nullptr}, sniff_comic_zip, read_from_memory<parse_comic_zip>, parse_comic_zip, true},
    {{"epub", nullptr}, sniff_epub, read_from_memory<parse_epub>, parse_epub, false},
    {{"fb2", nullptr}, sniff_fb2, parse_fb2, parse_fb2_source, false},
    {{"mobi", "azw", "azw3", nullptr}, sniff_mobi, read_from_memory<parse_mobi>, parse_mobi, false},
    {{"prc", "pdb", nullptr}, sniff_palm, read_from_memory<parse_palm>, parse_palm, true},
    {{"cbr", "cb7", "cbt", nullptr},
     sniff_comic_archive,
     read_from_memory<parse_comic_archive>,
     parse_comic_archive,
     true},
    {{"pdf", nullptr}, sniff_pdf, read_from_memory<parse_pdf>, parse_pdf, true},
};

bool in_reach(const book_format &format, format_reach reach) {
    return reach == format_reach::every_format || !format.every_format_only;
}

bool names(const book_format &format, const char *ext) {
    for (const char *const *e = format.extensions; *e; ++e)
        if (std::strcmp(*e, ext) == 0)
            return true;
    return false;
}

} // namespace

const book_format *format_for_ext(const char *ext, format_reach reach) {
    for (const book_format &format : k_formats)
        if (in_reach(format, reach) && names(format, ext))
            return &format;
    return nullptr;
}

const book_format *format_for_content(const char *data, size_t len, format_reach reach) {
    for (const book_format &format : k_formats)
        if (in_reach(format, reach) && format.sniff(data, len))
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

int eb_is_book_name(const char *name) {
    if (!name)
        return 0;
    const char *slash = std::strrchr(name, '/');
    const char *base = slash ? slash + 1 : name;
    if (base[0] == '.' || base[0] == '\0')
        return 0;
    char ext[32];
    eb_ext_lower(base, ext, sizeof ext);
    if (std::strcmp(ext, "zip") == 0) {
        // Any ZIP archive may hold one FB2 book, but only one named so is
        // taken for a book when a folder is listed.
        size_t n = std::strlen(base);
        return n > 8 && strncasecmp(base + n - 8, ".fb2.zip", 8) == 0;
    }
    return quelvant::format_for_ext(ext, quelvant::format_reach::every_format) != nullptr;
}

} // extern "C"
