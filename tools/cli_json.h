// SPDX-License-Identifier: MIT
// Reading the library's JSON answers, and owning the strings it returns.
#ifndef QUELVANT_CLI_JSON_H
#define QUELVANT_CLI_JSON_H

#include "quelvant_ebook.h"

#include <rapidjson/document.h>

#include <memory>
#include <optional>
#include <string>

namespace qcli {

struct library_string_free {
    void operator()(char *s) const noexcept { ebook_free_string(s); }
};
// A string returned by the library, released with ebook_free_string.
using library_string = std::unique_ptr<char, library_string_free>;

// Takes a library result: its text, or nullopt for the failure sentinel.
std::optional<std::string> take_text(char *s);

using json_doc = rapidjson::Document;
using json_value = rapidjson::Value;

// Parses text without checking its encoding: the library writes a book's or
// a file name's bytes through even when they are not UTF-8.
bool parse_json(json_doc &doc, const std::string &text);

const json_value *member(const json_value &obj, const char *key);

// A string member's bytes, or "" when it is absent or not a string.
std::string text_of(const json_value &obj, const char *key);

bool flag_of(const json_value &obj, const char *key);

bool has_string(const json_value &obj, const char *key);

} // namespace qcli

#endif
