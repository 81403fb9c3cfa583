// SPDX-License-Identifier: MIT
// Reading one book file: the loader, then the reader that the format table
// names. Every operation on a single book goes through read_book.
#ifndef QUELVANT_EB_DISPATCH_H
#define QUELVANT_EB_DISPATCH_H

#include "eb_formats.h"

namespace quelvant {

// Reads the book at path into the zeroed record meta (and full, when not
// null) with the formats that reach names. 0, or -1 with the slot set; a
// DRM-protected book sets meta->drm. May throw bad_alloc.
int read_book(const char *path, eb_meta *meta, int want_cover, full_record *full = nullptr,
              format_reach reach = format_reach::book_object);

} // namespace quelvant

#endif
