// SPDX-License-Identifier: MIT
// The full record's readable form and its scan entries.
#include "cli_full.h"

#include "cli_text.h"

#include <cstring>

namespace qcli {

namespace {

// A member's value as one line: strings as they are, numbers and flags
// written out; "" for null and absent members.
std::string scalar(const json_value &obj, const char *key) {
    // Most line builders below go through this function, so a missing member, a null and an empty
    // string all look the same to them.
    const json_value *v = member(obj, key);
    if (!v || v->IsNull())
        return {};
    if (v->IsString())
        return std::string(v->GetString(), v->GetStringLength());
    if (v->IsBool())
        return v->GetBool() ? "yes" : "no";
    // Integers are tried before other numbers so that 3 becomes "3"; the double branch would write
    // "3.000000".
    if (v->IsInt64())
        return std::to_string(v->GetInt64());
    if (v->IsNumber())
        return std::to_string(v->GetDouble());
    // Arrays and objects have no one-line form and count as empty.
    return {};
}

// " (a, b)" of the non-empty parts, or "".
std::string note(std::initializer_list<std::string> parts) {
    // The first part kept opens the bracket and later ones add a comma, so an empty part leaves no
    // stray separator: "" and "unique" give " (unique)", and two empty parts give nothing.
    std::string out;
    for (const std::string &p : parts) {
        if (p.empty())
            continue;
        out += out.empty() ? " (" : ", ";
        out += p;
    }
    return out.empty() ? out : out + ")";
}

// Joins the roles with spaces, since note puts commas between its parts; entries that are not
// strings are skipped.
std::string roles_of(const json_value &c) {
    std::string out;
    if (const json_value *roles = member(c, "roles"); roles && roles->IsArray())
        for (const json_value &r : roles->GetArray())
            if (r.IsString())
                out += (out.empty() ? "" : " ") + std::string(r.GetString(), r.GetStringLength());
    return out;
}

// The sort name is labelled to set it apart from the roles beside it; without one, no label is
// left behind.
std::string contributor_line(const json_value &c) {
    std::string file_as = scalar(c, "file_as");
    return scalar(c, "name") + note({roles_of(c), file_as.empty() ? "" : "sort: " + file_as});
}

// A series "Saga" with index 2, type "set" and parent "World" becomes "Saga #2 (set, in World)".
// Without an index the "#" goes too.
std::string series_line(const json_value &s) {
    std::string index = scalar(s, "index");
    std::string parent = scalar(s, "parent");
    return scalar(s, "name") + (index.empty() ? "" : " #" + index) +
           note({scalar(s, "type"), parent.empty() ? "" : "in " + parent});
}

std::string language_line(const json_value &l) {
    return scalar(l, "tag") + note({scalar(l, "bcp47"), scalar(l, "iso639_2")});
}

std::string identifier_line(const json_value &id) {
    std::string scheme = scalar(id, "scheme");
    const json_value *valid = member(id, "valid");
    // Only an explicit false marks an identifier invalid; an absent flag says nothing about it and
    // adds no note.
    bool invalid = valid && valid->IsBool() && !valid->GetBool();
    // The flag is compared with "yes" because that is how scalar writes true.
    return (scheme.empty() ? "" : scheme + ":") + scalar(id, "value") +
           note({invalid ? "invalid" : "", scalar(id, "unique") == "yes" ? "unique" : ""});
}

std::string date_line(const json_value &d) {
    std::string iso = scalar(d, "iso");
    // The raw text of the date is used only when there is no ISO form.
    return (iso.empty() ? scalar(d, "raw") : iso) + note({scalar(d, "event")});
}

std::string subject_line(const json_value &s) {
    std::string term = scalar(s, "term");
    return scalar(s, "text") + note({scalar(s, "authority"), term});
}

// Serves lists of plain strings. Any other item becomes an empty line, which add later drops.
std::string text_line(const json_value &v) {
    return v.IsString() ? std::string(v.GetString(), v.GetStringLength()) : std::string();
}

// Applies line to each item of the array under key, in order. A missing member or one that is not
// an array gives no lines, so add leaves the field out.
template <class F>
std::vector<std::string> lines_of(const json_value &record, const char *key, F line) {
    std::vector<std::string> out;
    if (const json_value *list = member(record, key); list && list->IsArray())
        for (const json_value &item : list->GetArray())
            out.push_back(line(item));
    return out;
}

// Splits at newlines without a last empty line for a final newline: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        // When no newline is left, nl is npos, which as a count means the rest of the text.
        out.push_back(text.substr(start, nl == std::string::npos ? nl : nl - start));
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    return out;
}

// Fields enter the list only through this function, which drops empty lines and then fields
// without any line. The builders can therefore return "" freely, and a field in the list has at
// least one value. Blank lines within a description are lost here as well.
void add(std::vector<full_field> &fields, const char *label, std::vector<std::string> values) {
    std::erase(values, std::string());
    if (!values.empty())
        fields.push_back({label, std::move(values)});
}

void add_scalar(std::vector<full_field> &fields, const char *label, const json_value &obj,
                const char *key) {
    add(fields, label, {scalar(obj, key)});
}

// Adds the fields of one format's sub-object, given as pairs of label and key. A record without
// that object adds nothing, so full_fields can call this for each format without checking which
// one the book has.
void format_part(std::vector<full_field> &fields, const json_value &record, const char *part,
                 std::initializer_list<std::pair<const char *, const char *>> keys) {
    const json_value *p = member(record, part);
    if (!p || !p->IsObject())
        return;
    for (const auto &[label, key] : keys)
        add_scalar(fields, label, *p, key);
}

// The order of these calls is the order of the fields in the result, here and in the functions
// below.
void people_and_codes(std::vector<full_field> &f, const json_value &r) {
    add(f, "authors", lines_of(r, "authors", text_line));
    add(f, "contributors", lines_of(r, "contributors", contributor_line));
    add(f, "series", lines_of(r, "series", series_line));
    add(f, "languages", lines_of(r, "languages", language_line));
    add(f, "identifiers", lines_of(r, "identifiers", identifier_line));
    add_scalar(f, "isbn", r, "isbn");
    add_scalar(f, "asin", r, "asin");
    add_scalar(f, "publisher", r, "publisher");
}

void dates_and_texts(std::vector<full_field> &f, const json_value &r) {
    // The key serves as the label too.
    for (const char *key : {"published", "modified"})
        if (const json_value *d = member(r, key); d && d->IsObject())
            add(f, key, {date_line(*d)});
    add(f, "dates", lines_of(r, "dates", date_line));
    // The description is split so that each of its lines becomes a value of its own, as a value is
    // meant to be one line.
    if (const json_value *d = member(r, "description"); d && d->IsObject())
        add(f, "description", split_lines(scalar(*d, "text")));
    add(f, "subjects", lines_of(r, "subjects", subject_line));
    add_scalar(f, "keywords", r, "keywords");
    add_scalar(f, "rights", r, "rights");
    add_scalar(f, "direction", r, "page_progression");
    add_scalar(f, "layout", r, "layout");
    // A cover is listed only when the record says it is declared; scalar turns that flag into
    // "yes".
    if (const json_value *c = member(r, "cover");
        c && c->IsObject() && scalar(*c, "declared") == "yes")
        add(f, "cover",
            {scalar(*c, "source") + note({scalar(*c, "ref"), scalar(*c, "media_type")})});
}

} // namespace

// Builds the readable form of a record from general fields first, then those of single formats,
// then the notes on repairs and truncation. Members missing from the record leave no trace in the
// result.
std::vector<full_field> full_fields(const json_value &r) {
    std::vector<full_field> f;
    add_scalar(f, "format", r, "format");
    add_scalar(f, "drm", r, "drm");
    add_scalar(f, "title", r, "title");
    add_scalar(f, "subtitle", r, "subtitle");
    add_scalar(f, "title sort", r, "title_sort");
    people_and_codes(f, r);
    dates_and_texts(f, r);
    format_part(f, r, "epub", {{"epub version", "version"}});
    format_part(f, r, "fb2",
                {{"document id", "document_id"},
                 {"doc version", "document_version"},
                 {"program", "program_used"},
                 {"src title", "src_title"},
                 {"src lang", "src_lang"},
                 {"book name", "book_name"},
                 {"city", "city"}});
    format_part(f, r, "mobi",
                {{"mobi version", "version"},
                 {"kf8", "kf8"},
                 {"hybrid", "hybrid"},
                 {"full name", "full_name"},
                 {"cde type", "cde_type"},
                 {"encoding", "text_encoding"},
                 {"locale", "locale"}});
    add(f, "repairs", lines_of(r, "repairs", text_line));
    add(f, "truncated", lines_of(r, "truncated", text_line));
    return f;
}

// The try block spans the whole function, so running out of memory while the entry is being put
// together gives nullopt, just as it does when the library reports it.
std::optional<std::string> full_entry(const std::string &path) try {
    std::optional<std::string> record = take_text(ebook_metadata(path.c_str()));
    // The entry opens with the path and the record is joined on without its own opening brace:
    // {"format":"epub"} for /b/x.epub becomes {"path":"/b/x.epub","format":"epub"}.
    std::string entry = "{\"path\":";
    append_json_string(entry, path);
    if (!record) {
        const char *message = ebook_last_error();
        // Running out of memory says nothing about the book, so it is passed to the caller as
        // nullopt and not written as the book's error. Other failures become an entry with the
        // path and the message.
        if (std::strcmp(message, "out of memory") == 0)
            return std::nullopt;
        entry += ",\"error\":";
        append_json_string(entry, message);
        return entry + "}";
    }
    // The record is an object whose keys never include "path".
    return entry + "," + record->substr(1);
} catch (const std::bad_alloc &) {
    return std::nullopt; // our own copy ran out of memory
}

} // namespace qcli
