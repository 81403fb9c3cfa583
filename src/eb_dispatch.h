// SPDX-License-Identifier: MIT
// Reading one book: the loader, then the reader that the format table names.
// Every operation on a single book goes through read_book.
#ifndef QUELVANT_EB_DISPATCH_H
#define QUELVANT_EB_DISPATCH_H

#include "eb_formats.h"
#include "eb_readers.h"

namespace quelvant {

// Where a book is: a file (path), or bytes that a source gives, with the name
// the messages call them and the hint whose extension picks the reader.
struct book_in {
    const char *path = nullptr;
    byte_source *src = nullptr; // used when path is null
    const char *name = nullptr;
    const char *hint = nullptr; // null or no known extension: by content
};

// Reads the book into the zeroed record meta (and full, when not null) with
// the formats that reach names. 0, or -1 with the slot set; a DRM-protected
// book sets meta->drm. May throw bad_alloc.
int read_book(const book_in &in, eb_meta *meta, int want_cover, full_record *full = nullptr,
              format_reach reach = format_reach::book_object);

// The book at path, named by it in the messages.
inline book_in book_at(const char *path) {
    return book_in{path, nullptr, path, path};
}

inline int read_book(const char *path, eb_meta *meta, int want_cover, full_record *full = nullptr,
                     format_reach reach = format_reach::book_object) {
    return read_book(book_at(path), meta, want_cover, full, reach);
}

} // namespace quelvant

#endif
