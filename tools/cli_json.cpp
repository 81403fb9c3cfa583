// SPDX-License-Identifier: MIT
#include "cli_json.h"

namespace qcli {

// Turns the library's C strings and JSON into C++ values. take_text copies a string and frees the
// original, and the readers built on member answer a missing key, a wrong type or a non-object
// with an empty, false or null result instead of failing.
std::optional<std::string> take_text(char *s) {
    library_string owned(s);
    if (!owned)
        return std::nullopt;
    return std::string(owned.get());
}

bool parse_json(json_doc &doc, const std::string &text) {
    // Parsing ends after the first complete value, so text following it is not an error.
    doc.Parse<rapidjson::kParseStopWhenDoneFlag>(text.c_str(), text.size());
    return !doc.HasParseError();
}

const json_value *member(const json_value &obj, const char *key) {
    if (!obj.IsObject())
        return nullptr;
    auto it = obj.FindMember(key);
    return it == obj.MemberEnd() ? nullptr : &it->value;
}

std::string text_of(const json_value &obj, const char *key) {
    const json_value *v = member(obj, key);
    if (!v || !v->IsString())
        return {};
    return std::string(v->GetString(), v->GetStringLength());
}

bool flag_of(const json_value &obj, const char *key) {
    const json_value *v = member(obj, key);
    return v && v->IsBool() && v->GetBool();
}

bool has_string(const json_value &obj, const char *key) {
    const json_value *v = member(obj, key);
    return v && v->IsString();
}

} // namespace qcli
