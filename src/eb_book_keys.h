// SPDX-License-Identifier: MIT
// The keys of the book object, in their order, declared once: the book
// writer, the scan, the rename plan and the command-line tool all walk this
// table. A new key means one row here and, in the library, its accessor.
#ifndef QUELVANT_EB_BOOK_KEYS_H
#define QUELVANT_EB_BOOK_KEYS_H

#include "eb_internal.h"

#include <array>
#include <cstring>
#include <string_view>

namespace quelvant {

enum class key_kind { text, flag };

struct book_key {
    const char *key;      // its name in the book object
    const char *label;    // the tool's label for it
    key_kind kind;        // a JSON string or a JSON boolean
    bool only_when_set;   // written only when it is not empty
    bool in_scan_entry;   // copied into a scan entry
    bool in_rename_input; // read from a rename plan's book objects
    // How the library reads it from a record: text() for text keys, flag()
    // for flags. The tool never calls them.
    std::string_view (*text)(const eb_meta &);
    bool (*flag)(const eb_meta &);
};

namespace book_key_access {

inline std::string_view or_empty(const char *s) {
    return s ? std::string_view(s) : std::string_view();
}
inline std::string_view format(const eb_meta &m) {
    return or_empty(m.format);
}
inline std::string_view title(const eb_meta &m) {
    return or_empty(m.title);
}
inline std::string_view author(const eb_meta &m) {
    return or_empty(m.author);
}
inline std::string_view language(const eb_meta &m) {
    return or_empty(m.language);
}
inline std::string_view series(const eb_meta &m) {
    return or_empty(m.series);
}
inline std::string_view series_index(const eb_meta &m) {
    return or_empty(m.series_index);
}
inline std::string_view asin(const eb_meta &m) {
    return or_empty(m.asin);
}
inline std::string_view cover_mime(const eb_meta &m) {
    return std::string_view(m.cover_mime, strnlen(m.cover_mime, sizeof m.cover_mime));
}
inline bool drm(const eb_meta &m) {
    return m.drm != 0;
}
inline bool has_cover(const eb_meta &m) {
    return m.has_cover != 0 || m.cover_len != 0;
}

} // namespace book_key_access

inline constexpr std::array<book_key, 10> book_keys{{
    {"drm", "drm", key_kind::flag, false, true, false, nullptr, book_key_access::drm},
    {"format", "format", key_kind::text, false, true, false, book_key_access::format, nullptr},
    {"title", "title", key_kind::text, false, true, true, book_key_access::title, nullptr},
    {"author", "author", key_kind::text, false, true, true, book_key_access::author, nullptr},
    {"language", "language", key_kind::text, false, true, false, book_key_access::language,
     nullptr},
    {"series", "series", key_kind::text, false, true, true, book_key_access::series, nullptr},
    {"series_index", "series index", key_kind::text, false, true, true,
     book_key_access::series_index, nullptr},
    {"has_cover", "cover", key_kind::flag, false, true, false, nullptr, book_key_access::has_cover},
    {"asin", "asin", key_kind::text, true, true, false, book_key_access::asin, nullptr},
    {"cover_mime", "cover type", key_kind::text, true, false, false, book_key_access::cover_mime,
     nullptr},
}};

} // namespace quelvant

#endif
