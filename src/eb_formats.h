// SPDX-License-Identifier: MIT
// The table of book formats: which reader reads a file, by its extension or,
// when the extension names none, by its content.
#ifndef QUELVANT_EB_FORMATS_H
#define QUELVANT_EB_FORMATS_H

#include "eb_readers.h"

namespace quelvant {

// Which rows of the table a lookup sees. The book object's operations
// (ebook_info, the cover file, the directory scan, the rename plan) keep to
// the three families they were made for; the full record and the in-memory
// covers read every format.
enum class format_reach { book_object, every_format };

// One family of formats.
struct book_format {
    const char *extensions[5]; // lower case, without the dot; nullptr ends the list
    content_sniff sniff;       // its test of a whole file's content
    buffer_reader read_buffer; // reads a whole file in memory
    source_reader read_source; // reads an open file by position; nullptr: load it whole
    bool every_format_only;    // seen only by lookups of every_format reach
};

// The family that a lower-case extension names, or nullptr.
const book_format *format_for_ext(const char *ext, format_reach reach = format_reach::book_object);

// The family whose sniff accepts the whole file data[0, len) (NUL at
// data[len]); the sniffs are tried in the table's order. nullptr when none.
const book_format *format_for_content(const char *data, size_t len,
                                      format_reach reach = format_reach::book_object);

} // namespace quelvant

#endif
