// SPDX-License-Identifier: MIT
// Books of the formats that only the full record reads (zipped FB2, PalmDOC,
// comic archives, PDF): their book object and scan entry, with the same keys
// as every other book's, built from ebook_metadata's record.
#ifndef QUELVANT_CLI_RECORD_ENTRY_H
#define QUELVANT_CLI_RECORD_ENTRY_H

#include <optional>
#include <string>

namespace qcli {

// False when path's extension names a format that only the full record
// reads; true for the book object's own formats and for unknown extensions,
// which ebook_info sniffs.
bool read_as_book_object(const std::string &path);

// The book object of path from its full record; nullopt when the book
// cannot be read (ebook_last_error says why). A message left beside a result
// (a protection notice) stays in the slot.
std::optional<std::string> record_book_object(const std::string &path);

// The scan entry of path from its full record: its "path" and either the
// book object's members or its "error".
std::string record_scan_entry(const std::string &path);

} // namespace qcli

#endif
