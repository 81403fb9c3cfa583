// SPDX-License-Identifier: MIT
#include "cli_book_record.h"

#include "cli_json.h"
#include "cli_normalise.h"

namespace qcli {

namespace {

void add_identifier(book_record &r, std::string scheme, std::string value) {
    if (scheme.empty() || value.empty())
        return;
    for (const book_identifier &i : r.identifiers)
        if (i.scheme == scheme && i.value == value)
            return;
    r.identifiers.push_back({std::move(scheme), std::move(value)});
}

// The fields of the book object (ebook_info).
void take_book_object(book_record &r, const json_value &obj) {
    r.format = text_of(obj, "format");
    r.title = text_of(obj, "title");
    r.series = text_of(obj, "series");
    r.series_index = text_of(obj, "series_index");
    r.language = text_of(obj, "language");
    r.has_cover = flag_of(obj, "has_cover");
    r.drm = flag_of(obj, "drm");
    if (std::string author = text_of(obj, "author"); !author.empty())
        r.authors.push_back(std::move(author));
    add_identifier(r, "asin", text_of(obj, "asin"));
}

} // namespace

book_record read_book_record(const std::string &path) {
    book_record r;
    r.json = take_text(ebook_info(path.c_str()));
    if (!r.json) {
        r.error = ebook_last_error();
        return r;
    }
    json_doc doc;
    if (!parse_json(doc, *r.json) || !doc.IsObject()) {
        r.json.reset();
        r.error = "unreadable book record";
        return r;
    }
    take_book_object(r, doc);
    return r;
}

} // namespace qcli
