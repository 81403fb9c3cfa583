// SPDX-License-Identifier: MIT
// The bodies of the entry points that read one book, shared by the forms
// that take a path and those that take the book's bytes.
#ifndef QUELVANT_EB_ENTRIES_H
#define QUELVANT_EB_ENTRIES_H

#include "eb_dispatch.h"

namespace quelvant {

// The full record of the book as JSON, or NULL with the slot set; never
// throws.
char *metadata_json(const book_in &in);

// Clears the cover's outputs; false with "NULL argument" when there is no
// book or no len.
bool cover_request(bool has_book, size_t *len, char *mime, size_t mime_size);

// The cover's bytes (their count in *len, their type in mime as
// ebook_cover writes it), or NULL with the slot set; never throws.
unsigned char *cover_of(const book_in &in, size_t *len, char *mime, size_t mime_size);

} // namespace quelvant

#endif
