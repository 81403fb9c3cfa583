// SPDX-License-Identifier: MIT
#include "cli_record_entry.h"

#include "cli_book.h"
#include "cli_json.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace qcli {

namespace {

using writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Builds book objects and scan entries as JSON from the record that ebook_metadata returns.
// read_as_book_object judges by the file name alone which books need this; the two record
// functions fetch the record and pass it to object_of, which parses it and has put_members look up
// a value for each wanted entry of book_keys. Where the record holds a list, its first element
// stands for the whole, and a list that is absent, empty or no array counts as having none.
const json_value *first_of(const json_value &record, const char *list) {
    const json_value *v = member(record, list);
    return v && v->IsArray() && !v->Empty() ? &(*v)[0] : nullptr;
}

// A null key means a list of plain strings, as with the authors; otherwise the elements are
// objects and key names the member to take. ["A","B"] gives "A".
std::string first_text(const json_value &record, const char *list, const char *key) {
    const json_value *first = first_of(record, list);
    if (!first)
        return {};
    if (!key)
        return first->IsString() ? std::string(first->GetString(), first->GetStringLength())
                                 : std::string();
    return text_of(*first, key);
}

// A book key's value in the record's terms.
std::string record_text(const json_value &record, std::string_view key) {
    if (key == "author")
        return first_text(record, "authors", nullptr);
    if (key == "language")
        return first_text(record, "languages", "tag");
    if (key == "series")
        return first_text(record, "series", "name");
    if (key == "series_index")
        return first_text(record, "series", "index");
    return text_of(record, std::string(key).c_str());
}

// has_cover has no flag of its own in the record: it is true only when a cover member exists and
// its "declared" flag is set.
bool record_flag(const json_value &record, std::string_view key) {
    if (key == "has_cover") {
        const json_value *cover = member(record, "cover");
        return cover && flag_of(*cover, "declared");
    }
    return flag_of(record, std::string(key).c_str());
}

void put_string(writer &w, const char *key, const std::string &value) {
    w.Key(key);
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

// The members of a scan entry, in the book object's order.
void put_members(writer &w, const json_value &record) {
    for (const book_key &k : book_keys) {
        if (!k.in_scan_entry)
            continue;
        if (k.kind == quelvant::key_kind::flag) {
            w.Key(k.key);
            w.Bool(record_flag(record, k.key));
            continue;
        }
        std::string text = record_text(record, k.key);
        // An empty value drops the key only when it is marked only_when_set; other keys are
        // written with an empty string.
        if (!k.only_when_set || !text.empty())
            put_string(w, k.key, text);
    }
}

// Without a record the object carries error instead of the members. The result is nullopt only
// when a record is there but does not parse to a JSON object; what was written so far is then
// dropped.
std::optional<std::string> object_of(const std::optional<std::string> &path,
                                     const std::optional<std::string> &record_json,
                                     const std::string &error) {
    rapidjson::StringBuffer out;
    writer w(out);
    w.StartObject();
    if (path)
        put_string(w, "path", *path);
    json_doc doc;
    if (!record_json) {
        put_string(w, "error", error);
    } else if (parse_json(doc, *record_json) && doc.IsObject()) {
        put_members(w, doc);
    } else {
        return std::nullopt;
    }
    w.EndObject();
    return std::string(out.GetString(), out.GetSize());
}

} // namespace

bool read_as_book_object(const std::string &path) {
    char ext[32];
    // Fills ext too, which the test for "zip" reads again.
    if (eb_is_ebook_ext(eb_ext_lower(path.c_str(), ext, sizeof ext)))
        return true;
    if (std::string_view(ext) == "zip")
        return false; // any ZIP archive may hold one FB2 book
    // A file named on the command line may be hidden; only its extension
    // counts here.
    size_t base = path.rfind('/');
    base = base == std::string::npos ? 0 : base + 1;
    // Steps over leading dots, so "dir/.x.cbz" is tested as "x.cbz". A name known as a book here,
    // though its extension failed the first test, is one for the full record.
    while (base < path.size() && path[base] == '.')
        ++base;
    return eb_is_book_name(path.c_str() + base) == 0;
}

std::optional<std::string> record_book_object(const std::string &path) {
    std::optional<std::string> record = take_text(ebook_metadata(path.c_str()));
    if (!record)
        return std::nullopt;
    return object_of(std::nullopt, record, "");
}

std::string record_scan_entry(const std::string &path) {
    std::optional<std::string> record = take_text(ebook_metadata(path.c_str()));
    // Asked for only when there is no record, since a message may also stand beside a good result.
    std::string error = record ? "" : ebook_last_error();
    if (std::optional<std::string> entry = object_of(path, record, error))
        return *entry;
    // The dereference holds because object_of without a record takes its error branch, which
    // always returns an object.
    return *object_of(path, std::nullopt, "unreadable book record");
}

} // namespace qcli
