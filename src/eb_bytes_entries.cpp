// SPDX-License-Identifier: MIT
// The entry points for books that are not files: bytes in memory, or a
// host's positioned-read callback.
#include "eb_entries.h"
#include "eb_support.h"

using namespace quelvant;

namespace {

// The name the messages give a book: its hint, or a word for where it is.
const char *name_of(const char *hint, const char *fallback) {
    return hint ? hint : fallback;
}

bool usable(const ebook_reader *r) {
    if (!r || !r->read) {
        eb_set_error("NULL argument");
        return false;
    }
    return true;
}

} // namespace

extern "C" {

char *ebook_metadata_mem(const void *data, size_t len, const char *name_hint) {
    eb_clear_error();
    if (!data && len) {
        eb_set_error("NULL argument");
        return nullptr;
    }
    memory_source src(static_cast<const char *>(data), len);
    return metadata_json(book_in{nullptr, &src, name_of(name_hint, "<memory>"), name_hint});
}

char *ebook_metadata_reader(const ebook_reader *r, const char *name_hint) {
    eb_clear_error();
    if (!usable(r))
        return nullptr;
    callback_source src(*r);
    return metadata_json(book_in{nullptr, &src, name_of(name_hint, "<reader>"), name_hint});
}

unsigned char *ebook_cover_mem(const void *data, size_t len, const char *name_hint, size_t *out_len,
                               char *mime, size_t mime_size) {
    eb_clear_error();
    if (!cover_request(data || !len, out_len, mime, mime_size))
        return nullptr;
    memory_source src(static_cast<const char *>(data), len);
    return cover_of(book_in{nullptr, &src, name_of(name_hint, "<memory>"), name_hint}, out_len,
                    mime, mime_size);
}

unsigned char *ebook_cover_reader(const ebook_reader *r, const char *name_hint, size_t *out_len,
                                  char *mime, size_t mime_size) {
    eb_clear_error();
    if (!cover_request(r && r->read, out_len, mime, mime_size))
        return nullptr;
    callback_source src(*r);
    return cover_of(book_in{nullptr, &src, name_of(name_hint, "<reader>"), name_hint}, out_len,
                    mime, mime_size);
}

} // extern "C"
