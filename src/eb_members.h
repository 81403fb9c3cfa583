// SPDX-License-Identifier: MIT
// What the archive readers make of member names: the members that are not
// the book's own (folders, resource forks, hidden files), images and books by
// their extensions, and the natural order in which a reader leafs through
// pages ("page2" before "page10").
#ifndef QUELVANT_EB_MEMBERS_H
#define QUELVANT_EB_MEMBERS_H

#include <string>
#include <string_view>

namespace quelvant {

// A folder entry, anything under __MACOSX/, or a name with a component that
// starts with '.'.
bool is_skipped_member(std::string_view name);

// The lower-cased extension of the last component ("" when none), at most 15
// bytes.
std::string member_ext(std::string_view name);

// The last component of a member name.
std::string_view member_base(std::string_view name);

// An image a comic's page can be: JPEG, PNG, GIF, WebP, BMP, TIFF, AVIF, JPEG XL.
bool is_image_member(std::string_view name);

// The media type of an image member by its extension, or "".
const char *image_media_type(std::string_view name);

// A book file by its extension: any format the library reads.
bool is_book_member(std::string_view name);

// Natural order: runs of digits compare by their value, everything else
// byte by byte with ASCII letters folded; ties fall back to the bytes.
bool natural_less(std::string_view a, std::string_view b);

} // namespace quelvant

#endif
