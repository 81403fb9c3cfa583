// SPDX-License-Identifier: MIT
// Reading the library's JSON answers, and owning the strings it returns.
#ifndef QUELVANT_CLI_JSON_H
#define QUELVANT_CLI_JSON_H

#include "quelvant_ebook.h"

#include <rapidjson/document.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qcli {

struct library_string_free {
    void operator()(char *s) const noexcept { ebook_free_string(s); }
};
// A string returned by the library, released with ebook_free_string.
using library_string = std::unique_ptr<char, library_string_free>;

// Takes a library result: its text, or nullopt for the failure sentinel.
inline std::optional<std::string> take_text(char *s) {
    library_string owned(s);
    if (!owned)
        return std::nullopt;
    return std::string(owned.get());
}

using json_doc = rapidjson::Document;
using json_value = rapidjson::Value;

// Parses text without checking its encoding: the library writes a book's or
// a file name's bytes through even when they are not UTF-8.
inline bool parse_json(json_doc &doc, const std::string &text) {
    doc.Parse<rapidjson::kParseStopWhenDoneFlag>(text.c_str(), text.size());
    return !doc.HasParseError();
}

inline const json_value *member(const json_value &obj, const char *key) {
    if (!obj.IsObject())
        return nullptr;
    auto it = obj.FindMember(key);
    return it == obj.MemberEnd() ? nullptr : &it->value;
}

// A string member's bytes, or "" when it is absent or not a string.
inline std::string text_of(const json_value &obj, const char *key) {
    const json_value *v = member(obj, key);
    if (!v || !v->IsString())
        return {};
    return std::string(v->GetString(), v->GetStringLength());
}

inline bool flag_of(const json_value &obj, const char *key) {
    const json_value *v = member(obj, key);
    return v && v->IsBool() && v->GetBool();
}

inline bool has_string(const json_value &obj, const char *key) {
    const json_value *v = member(obj, key);
    return v && v->IsString();
}

// The members of a book object or a scan entry that the tool shows.
struct book_view {
    std::string path;
    std::string error;
    bool failed = false;
    std::string format, title, author, language, series, series_index, asin;
    bool drm = false;
    bool has_cover = false;
};

inline book_view view_of(const json_value &obj) {
    book_view b;
    b.path = text_of(obj, "path");
    b.failed = has_string(obj, "error");
    b.error = text_of(obj, "error");
    b.format = text_of(obj, "format");
    b.title = text_of(obj, "title");
    b.author = text_of(obj, "author");
    b.language = text_of(obj, "language");
    b.series = text_of(obj, "series");
    b.series_index = text_of(obj, "series_index");
    b.asin = text_of(obj, "asin");
    b.drm = flag_of(obj, "drm");
    b.has_cover = flag_of(obj, "has_cover");
    return b;
}

// A scan entry read back; an entry that does not parse as an object keeps
// only its path (which the caller knows) and counts as failed.
inline book_view view_of_entry(const std::string &path, const std::string &entry_json) {
    json_doc doc;
    if (!parse_json(doc, entry_json) || !doc.IsObject()) {
        book_view b;
        b.path = path;
        b.failed = true;
        b.error = "unreadable scan entry";
        return b;
    }
    book_view b = view_of(doc);
    if (b.path.empty())
        b.path = path;
    return b;
}

} // namespace qcli

#endif
