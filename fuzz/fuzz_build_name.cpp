// SPDX-License-Identifier: MIT
// Property check of the name builder, through the rename plan of one book
// object: whatever author, series, index, title (valid UTF-8 or not),
// directory and template, the proposed name is non-empty, at most 180 bytes,
// valid UTF-8 and free of the forbidden bytes, and "to" lies in the
// directory of "from".
#include "eb_json.h"
#include "eb_utf8.h"
#include "fuzz_common.h"

#include <rapidjson/stringbuffer.h>
#include <string>
#include <vector>

namespace {

// Replaces every byte that is not part of a valid UTF-8 character (and NUL)
// with '?'.
std::string valid_utf8(const std::string &s) {
    std::string out;
    auto p = reinterpret_cast<const unsigned char *>(s.data());
    for (size_t i = 0; i < s.size();) {
        size_t n = s[i] ? quelvant::utf8_char_length(p + i, s.size() - i) : 0;
        if (n == 0) {
            out.push_back('?');
            ++i;
            continue;
        }
        out.append(s, i, n);
        i += n;
    }
    return out;
}

bool forbidden(unsigned char c) {
    return (c >= 0x01 && c <= 0x1F) || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' ||
           c == '>' || c == '?' || c == '\\' || c == '|';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> f(6);
    size_t k = 0;
    for (size_t i = 0; i < size && k < f.size(); ++i) {
        if (data[i] == 0xFF)
            ++k;
        else if (k < f.size())
            f[k].push_back(static_cast<char>(data[i]));
    }
    // The texts and the template may hold any bytes, as a scan passes a
    // book's bytes on; the directory is kept UTF-8 so that the plan can be
    // checked as UTF-8 JSON.
    std::string dir = valid_utf8(f[4]);
    std::string from = dir + "/book.epub";

    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    w.StartArray();
    w.StartObject();
    w.Key("author");
    w.String(f[0].c_str());
    w.Key("series");
    w.String(f[1].c_str());
    w.Key("series_index");
    w.String(f[2].c_str());
    w.Key("title");
    w.String(f[3].c_str());
    w.Key("path");
    w.String(from.c_str());
    w.EndObject();
    w.EndArray();

    char *plan = ebook_rename_plan(sb.GetString(), f[5].c_str());
    fuzz::require(plan != nullptr, "a plan of one valid object succeeds");
    quelvant::json_doc doc;
    fuzz::require(quelvant::parse_json(doc, plan, true), "the plan is valid UTF-8 JSON");
    fuzz::require(doc.IsArray() && doc.Size() == 1, "one entry");
    const auto &e = doc[0];
    std::string_view to, to_name, from_out;
    fuzz::require(quelvant::string_member(e, "from", from_out) && from_out == from,
                  "from is the path, uncut");
    fuzz::require(quelvant::string_member(e, "to", to), "to is present");
    fuzz::require(quelvant::string_member(e, "to_name", to_name), "to_name is present");
    std::string name(to_name);
    fuzz::require(name.size() > 5 && name.compare(name.size() - 5, 5, ".epub") == 0,
                  "the extension is kept");
    name.resize(name.size() - 5);
    fuzz::require(!name.empty() && name.size() <= 180, "name is 1 to 180 bytes");
    fuzz::require(quelvant::is_valid_utf8(name), "name is valid UTF-8");
    for (unsigned char c : name)
        fuzz::require(!forbidden(c), "name has no forbidden byte");
    fuzz::require(std::string(to) == dir + "/" + std::string(to_name), "to lies in from's dir");
    ebook_free_string(plan);
    return 0;
}
