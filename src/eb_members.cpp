// SPDX-License-Identifier: MIT
#include "eb_members.h"
#include "eb_formats.h"

#include <array>
#include <cctype>
#include <cstring>

namespace quelvant {

namespace {

// Classifies archive member names and orders them, working on the name alone and never on the
// member's data. The image and book tests both go through member_ext, which takes the lower-cased
// extension from member_base, so case and directories do not affect them. natural_less stands
// apart: it walks two names in step and hands digit runs to compare_numbers. Nothing here keeps
// state between calls.
struct image_type {
    const char *ext;
    const char *media_type;
};

constexpr std::array<image_type, 10> k_images{{{"jpg", "image/jpeg"},
                                               {"jpeg", "image/jpeg"},
                                               {"png", "image/png"},
                                               {"gif", "image/gif"},
                                               {"webp", "image/webp"},
                                               {"bmp", "image/bmp"},
                                               {"tif", "image/tiff"},
                                               {"tiff", "image/tiff"},
                                               {"avif", "image/avif"},
                                               {"jxl", "image/jxl"}}};

char fold(char c) {
    // tolower is undefined for negative values, which a plain char holding a non-ASCII byte may
    // have.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Compares the digit runs at a[i..] and b[j..] by value (leading zeros
// skipped), advancing both past them; 0 when equal.
int compare_numbers(std::string_view a, size_t &i, std::string_view b, size_t &j) {
    // The last zero of a run stays, so "000" still compares as one digit, equal to "0".
    while (i < a.size() && a[i] == '0' && i + 1 < a.size() && is_digit(a[i + 1]))
        ++i;
    while (j < b.size() && b[j] == '0' && j + 1 < b.size() && is_digit(b[j + 1]))
        ++j;
    size_t si = i, sj = j;
    while (i < a.size() && is_digit(a[i]))
        ++i;
    while (j < b.size() && is_digit(b[j]))
        ++j;
    size_t la = i - si, lb = j - sj;
    // Without leading zeros the longer run is the larger number, so no conversion is needed and no
    // length can overflow: "007" against "10" is 1 digit against 2, hence less.
    if (la != lb)
        return la < lb ? -1 : 1;
    int c = a.substr(si, la).compare(b.substr(sj, lb));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

} // namespace

bool is_skipped_member(std::string_view name) {
    if (name.empty() || name.back() == '/' || name.back() == '\\')
        return true;
    if (name.starts_with("__MACOSX/"))
        return true;
    // A dot at the start of any path component skips the member, so "a/.b/c.jpg" goes as well as
    // ".c.jpg".
    size_t start = 0;
    while (start < name.size()) {
        if (name[start] == '.')
            return true;
        size_t slash = name.find('/', start);
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return false;
}

std::string_view member_base(std::string_view name) {
    size_t slash = name.find_last_of('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string member_ext(std::string_view name) {
    std::string_view base = member_base(name);
    size_t dot = base.find_last_of('.');
    // An extension over 15 bytes counts as none; "name." also gives an empty result.
    if (dot == std::string_view::npos || base.size() - dot - 1 > 15)
        return {};
    std::string ext(base.substr(dot + 1));
    for (char &c : ext)
        c = fold(c);
    return ext;
}

const char *image_media_type(std::string_view name) {
    std::string ext = member_ext(name);
    for (const image_type &t : k_images)
        if (ext == t.ext)
            return t.media_type;
    // Never null, as is_image_member dereferences the result.
    return "";
}

bool is_image_member(std::string_view name) {
    return *image_media_type(name) != '\0';
}

bool is_book_member(std::string_view name) {
    std::string ext = member_ext(name);
    // A nested zip is not taken for a book, whatever the format lookup says.
    return !ext.empty() && format_for_ext(ext.c_str(), format_reach::every_format) != nullptr &&
           ext != "zip";
}

bool natural_less(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            if (int c = compare_numbers(a, i, b, j))
                return c < 0;
            // compare_numbers has already moved i and j past both runs.
            continue;
        }
        char x = fold(a[i]), y = fold(b[j]);
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        ++i;
        ++j;
    }
    // The name that ran out first sorts first.
    if ((i < a.size()) != (j < b.size()))
        return j < b.size();
    // Names equal up to case or leading zeros, such as "p01" and "p1", fall back to byte order, so
    // only identical names tie.
    return a < b;
}

} // namespace quelvant
