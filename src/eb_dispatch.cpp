// SPDX-License-Identifier: MIT
// Books whose extension names a format with a positioned reader are read by
// position, range by range; the others are loaded whole, since the FB2 reader
// and content sniffing look at the whole text.
#include "eb_dispatch.h"
#include "eb_file.h"
#include "eb_formats.h"

namespace quelvant {

namespace {

int read_by_position(byte_source &src, const char *name, const book_format &format, eb_meta *meta,
                     int want_cover, full_record *full) {
    int rc = format.read_source(src, meta, want_cover, full);
    if (src.failed()) {
        // Whatever the reader made of missing bytes is not the book's.
        eb_meta_free(meta);
        eb_set_error("short read: %s", name);
        return -1;
    }
    return rc;
}

int read_whole(byte_source &src, const char *name, const book_format *format, eb_meta *meta,
               int want_cover, full_record *full) {
    c_str data = load_whole(src, name);
    if (!data)
        return -1;
    const size_t size = static_cast<size_t>(src.size());
    if (!format)
        format = format_for_content(data.get(), size);
    if (!format) {
        eb_set_error("unsupported ebook format: %s", name);
        return -1;
    }
    return format->read_buffer(data.get(), size, meta, want_cover, full);
}

int read_source(byte_source &src, const char *name, const char *hint, eb_meta *meta, int want_cover,
                full_record *full) {
    if (src.size() > EB_MAX_FILE_SIZE) {
        eb_set_error("file too large: %s", name);
        return -1;
    }
    char ext[32];
    const book_format *format =
        hint ? format_for_ext(eb_ext_lower(hint, ext, sizeof ext)) : nullptr;
    if (format && format->read_source)
        return read_by_position(src, name, *format, meta, want_cover, full);
    return read_whole(src, name, format, meta, want_cover, full);
}

} // namespace

int read_book(const book_in &in, eb_meta *meta, int want_cover, full_record *full) {
    if (!in.path)
        return read_source(*in.src, in.name, in.hint, meta, want_cover, full);
    book_file f;
    if (!open_book(in.path, f))
        return -1;
    file_source src(f.fd.get(), f.size);
    return read_source(src, in.name, in.hint, meta, want_cover, full);
}

} // namespace quelvant
