// SPDX-License-Identifier: MIT
// The entry points for books that are not files: bytes in memory, or a
// host's positioned-read callback.
#include "eb_entries.h"
#include "eb_support.h"

using namespace quelvant;

namespace {

// The book in src, named in the messages by its hint or by where it is.
book_in bytes_book(byte_source &src, const char *hint, const char *where) {
    return book_in{nullptr, &src, hint ? hint : where, hint};
}

bool has_bytes(const void *data, size_t len) {
    return data || !len;
}

bool has_read(const ebook_reader *r) {
    return r && r->read;
}

char *null_argument() {
    eb_set_error("NULL argument");
    return nullptr;
}

} // namespace

extern "C" {

char *ebook_metadata_mem(const void *data, size_t len, const char *name_hint) {
    eb_clear_error();
    if (!has_bytes(data, len))
        return null_argument();
    memory_source src(static_cast<const char *>(data), len);
    return metadata_json(bytes_book(src, name_hint, "<memory>"));
}

char *ebook_metadata_reader(const ebook_reader *r, const char *name_hint) {
    eb_clear_error();
    if (!has_read(r))
        return null_argument();
    callback_source src(*r);
    return metadata_json(bytes_book(src, name_hint, "<reader>"));
}

unsigned char *ebook_cover_mem(const void *data, size_t len, const char *name_hint, size_t *out_len,
                               char *mime, size_t mime_size) {
    eb_clear_error();
    if (!cover_request(has_bytes(data, len), out_len, mime, mime_size))
        return nullptr;
    memory_source src(static_cast<const char *>(data), len);
    return cover_of(bytes_book(src, name_hint, "<memory>"), out_len, mime, mime_size);
}

unsigned char *ebook_cover_reader(const ebook_reader *r, const char *name_hint, size_t *out_len,
                                  char *mime, size_t mime_size) {
    eb_clear_error();
    if (!cover_request(has_read(r), out_len, mime, mime_size))
        return nullptr;
    callback_source src(*r);
    return cover_of(bytes_book(src, name_hint, "<reader>"), out_len, mime, mime_size);
}

} // extern "C"
