// SPDX-License-Identifier: MIT
// Books whose extension names a format with a positioned reader are read by
// position, range by range; the others are loaded whole, since content
// sniffing looks at the whole text.
#include "eb_dispatch.h"
#include "eb_file.h"

namespace quelvant {

namespace {

int unsupported(const char *name) {
    eb_set_error("unsupported ebook format: %s", name);
    return -1;
}

int read_by_position(byte_source &src, const char *name, const book_format &format, eb_meta *meta,
                     int want_cover, full_record *full) {
    int rc = format.read_source(src, meta, want_cover, full);
    if (src.failed()) {
        // Whatever the reader made of missing bytes is not the book's.
        eb_meta_free(meta);
        eb_set_error("short read: %s", name);
        return -1;
    }
    return rc == k_unsupported ? unsupported(name) : rc;
}

int read_whole(byte_source &src, const char *name, const book_format *format, eb_meta *meta,
               int want_cover, full_record *full, format_reach reach) {
    c_str data = load_whole(src, name);
    if (!data)
        return -1;
    const size_t size = static_cast<size_t>(src.size());
    if (!format)
        format = format_for_content(data.get(), size, reach);
    if (!format)
        return unsupported(name);
    int rc = format->read_buffer(data.get(), size, meta, want_cover, full);
    return rc == k_unsupported ? unsupported(name) : rc;
}

int read_source(byte_source &src, const book_in &in, eb_meta *meta, int want_cover,
                full_record *full, format_reach reach) {
    if (src.size() > EB_MAX_FILE_SIZE) {
        eb_set_error("file too large: %s", in.name);
        return -1;
    }
    char ext[32];
    const book_format *format =
        in.hint ? format_for_ext(eb_ext_lower(in.hint, ext, sizeof ext), reach) : nullptr;
    if (format && format->read_source)
        return read_by_position(src, in.name, *format, meta, want_cover, full);
    return read_whole(src, in.name, format, meta, want_cover, full, reach);
}

} // namespace

int read_book(const book_in &in, eb_meta *meta, int want_cover, full_record *full,
              format_reach reach) {
    if (!in.path)
        return read_source(*in.src, in, meta, want_cover, full, reach);
    book_file f;
    if (!open_book(in.path, f))
        return -1;
    file_source src(f.fd.get(), f.size);
    return read_source(src, in, meta, want_cover, full, reach);
}

} // namespace quelvant
