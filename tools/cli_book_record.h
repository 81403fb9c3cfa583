// SPDX-License-Identifier: MIT
// What the catalogue keeps of a book: the library's record as it is, and the
// fields the catalogue searches and compares, taken from it.
#ifndef QUELVANT_CLI_BOOK_RECORD_H
#define QUELVANT_CLI_BOOK_RECORD_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qcli {

struct book_identifier {
    std::string scheme; // lower case: "isbn", "asin", "uuid", "doi"...
    std::string value;  // an ISBN as its ISBN-13
};

struct book_record {
    std::optional<std::string> json; // the library's record; nullopt when unreadable
    std::string error;               // why it could not be read
    std::string format, title, series, series_index, language;
    std::string isbn; // ISBN-13, "" when the book has none
    std::vector<std::string> authors;
    std::vector<book_identifier> identifiers;
    bool has_cover = false;
    bool drm = false;
    // The comparison keys (cli_normalise.h), made where the book is read.
    std::string title_key, authors_key;
    std::vector<std::string> author_keys; // one per author
};

// Reads the book at path through the library. Safe to call from several
// threads at once.
book_record read_book_record(const std::string &path);

} // namespace qcli

#endif
