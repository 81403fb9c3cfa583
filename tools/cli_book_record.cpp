// SPDX-License-Identifier: MIT
#include "cli_book_record.h"

#include "cli_json.h"
#include "cli_normalise.h"

namespace qcli {

namespace {

// Keeps the first of equal pairs, in the order they are met. Two spellings of an ISBN that isbn13
// turns into the same value thus leave one entry.
void add_identifier(book_record &r, std::string scheme, std::string value) {
    if (scheme.empty() || value.empty())
        return;
    for (const book_identifier &i : r.identifiers)
        if (i.scheme == scheme && i.value == value)
            return;
    r.identifiers.push_back({std::move(scheme), std::move(value)});
}

// A missing member (null) and one that is not a string both give "". The explicit length keeps
// text after an embedded NUL.
std::string string_at(const json_value *v) {
    return v && v->IsString() ? std::string(v->GetString(), v->GetStringLength()) : std::string();
}

// An identifier the catalogue can compare: a known scheme, not found invalid
// (a wrong ISBN check digit), and not a web address, which many unrelated
// books share (a publisher's site).
void take_identifiers(book_record &r, const json_value *list) {
    if (!list || !list->IsArray())
        return;
    for (const json_value &id : list->GetArray()) {
        std::string scheme = string_at(member(id, "scheme"));
        // Only an explicit false rejects an identifier; one with no "valid" member is kept.
        const json_value *valid = member(id, "valid");
        if (scheme.empty() || scheme == "url" || (valid && valid->IsFalse()))
            continue;
        std::string value = string_at(member(id, "value"));
        // An empty value, whether from the record or from isbn13, is dropped by add_identifier.
        add_identifier(r, scheme, scheme == "isbn" ? isbn13(value) : value);
    }
}

// The fields of the full record (ebook_metadata).
void take_full_record(book_record &r, const json_value &obj) {
    r.format = text_of(obj, "format");
    r.title = text_of(obj, "title");
    r.drm = flag_of(obj, "drm");
    r.isbn = text_of(obj, "isbn");
    if (const json_value *authors = member(obj, "authors"); authors && authors->IsArray())
        for (const json_value &a : authors->GetArray())
            if (std::string name = string_at(&a); !name.empty())
                r.authors.push_back(std::move(name));
    // Only the first series is kept, and the Empty test guards the [0] reads below.
    if (const json_value *series = member(obj, "series");
        series && series->IsArray() && !series->Empty()) {
        r.series = text_of((*series)[0], "name");
        r.series_index = text_of((*series)[0], "index");
    }
    if (const json_value *langs = member(obj, "languages");
        langs && langs->IsArray() && !langs->Empty()) {
        // The first language alone counts: its "bcp47" form if there is one, else its "tag".
        r.language = text_of((*langs)[0], "bcp47");
        if (r.language.empty())
            r.language = text_of((*langs)[0], "tag");
    }
    if (const json_value *cover = member(obj, "cover"))
        r.has_cover = flag_of(*cover, "declared");
    take_identifiers(r, member(obj, "identifiers"));
}

} // namespace

// Both failures handled here come back in the record, with json unset and error filled, so callers
// test json before using the other fields.
book_record read_book_record(const std::string &path) {
    book_record r;
    r.json = take_text(ebook_metadata(path.c_str()));
    if (!r.json) {
        r.error = ebook_last_error();
        return r;
    }
    json_doc doc;
    if (!parse_json(doc, *r.json) || !doc.IsObject()) {
        // The text was fetched but cannot be used; clearing it keeps an unset json as the mark of
        // an unreadable book.
        r.json.reset();
        r.error = "unreadable book record";
        return r;
    }
    take_full_record(r, doc);
    // The keys are made from the title and authors, so they must follow take_full_record.
    // author_keys runs parallel to authors: the key at position 1 belongs to the second author.
    r.title_key = title_key(r.title);
    r.authors_key = authors_key(r.authors);
    for (const std::string &a : r.authors)
        r.author_keys.push_back(name_key(a));
    return r;
}

} // namespace qcli
