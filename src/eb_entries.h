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

} // namespace quelvant

#endif
