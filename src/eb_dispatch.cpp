// SPDX-License-Identifier: MIT
// Books whose extension names a format with a positioned reader are read by
// position, range by range; the others are loaded whole, since the FB2 reader
// and content sniffing look at the whole text.
#include "eb_dispatch.h"
#include "eb_file.h"

namespace quelvant {

namespace {

int unsupported(const char *path) {
    eb_set_error("unsupported ebook format: %s", path);
    return -1;
}

int read_by_position(const char *path, const book_file &f, const book_format &format, eb_meta *meta,
                     int want_cover, full_record *full) {
    file_source src(f.fd.get(), f.size);
    int rc = format.read_source(src, meta, want_cover, full);
    if (src.failed()) {
        // Whatever the reader made of missing bytes is not the book's.
        eb_meta_free(meta);
        eb_set_error("short read: %s", path);
        return -1;
    }
    return rc == k_unsupported ? unsupported(path) : rc;
}

} // namespace

int read_book(const char *path, eb_meta *meta, int want_cover, full_record *full,
              format_reach reach) {
    book_file f;
    if (!open_book(path, f))
        return -1;
    char ext[32];
    const book_format *format = format_for_ext(eb_ext_lower(path, ext, sizeof ext), reach);
    if (format && format->read_source)
        return read_by_position(path, f, *format, meta, want_cover, full);
    c_str data = load_whole(path, f);
    if (!data)
        return -1;
    f.fd.reset();
    if (!format)
        format = format_for_content(data.get(), f.size, reach);
    if (!format)
        return unsupported(path);
    int rc = format->read_buffer(data.get(), f.size, meta, want_cover, full);
    return rc == k_unsupported ? unsupported(path) : rc;
}

} // namespace quelvant
