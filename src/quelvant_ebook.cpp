// SPDX-License-Identifier: MIT
// The entry points for single books.
#include "eb_dispatch.h"
#include "eb_entries.h"
#include "eb_file.h"
#include "eb_image.h"
#include "eb_record.h"
#include "eb_support.h"
#include "eb_thumbnail.h"

#include <cstring>
#include <utility>

using namespace quelvant;

namespace {

// Reads the book's cover bytes into r with the formats that reach names; -1
// with the slot set (the reader's message, or "no cover image found"). The
// cover file keeps to the book object's formats; the covers in memory are
// read from every format.
int read_cover(const book_in &in, meta_record &r, format_reach reach = format_reach::every_format) {
    if (read_book(in, &r.meta, 1, nullptr, reach) != 0)
        return -1;
    if (!r.meta.cover_data || r.meta.cover_len == 0) {
        eb_set_error("no cover image found");
        return -1;
    }
    return 0;
}

std::string_view cover_bytes(const eb_meta &meta) {
    return {reinterpret_cast<const char *>(meta.cover_data), meta.cover_len};
}

// The type the image's own header names, else the one the book declares.
void copy_cover_mime(const eb_meta &meta, char *mime, size_t mime_size) {
    if (!mime || mime_size == 0)
        return;
    const char *type = image_mime(image_facts_of(cover_bytes(meta)).kind);
    if (!type)
        type = meta.cover_mime[0] ? meta.cover_mime : "application/octet-stream";
    size_t n = std::min(std::strlen(type), mime_size - 1);
    std::memcpy(mime, type, n);
    mime[n] = '\0';
}

} // namespace

namespace quelvant {

char *metadata_json(const book_in &in) {
    return guarded<char *>(nullptr, [&]() -> char * {
        meta_record r;
        full_record full;
        // As in ebook_info, a protected book gives its record and keeps the
        // reader's message.
        if (read_book(in, &r.meta, 0, &full, format_reach::every_format) != 0 && !r.meta.drm)
            return nullptr;
        if (full.format.empty() && r.meta.format)
            full.format = r.meta.format;
        full.drm = r.meta.drm != 0;
        full.cover_info.declared = r.meta.has_cover != 0;
        full.finish();
        return record::to_json(full);
    });
}

bool cover_request(bool has_book, size_t *len, char *mime, size_t mime_size) {
    if (len)
        *len = 0;
    if (mime && mime_size)
        mime[0] = '\0';
    if (!has_book || !len) {
        eb_set_error("NULL argument");
        return false;
    }
    return true;
}

unsigned char *cover_of(const book_in &in, size_t *len, char *mime, size_t mime_size) {
    return guarded<unsigned char *>(nullptr, [&]() -> unsigned char * {
        meta_record r;
        if (read_cover(in, r) != 0)
            return nullptr;
        copy_cover_mime(r.meta, mime, mime_size);
        *len = r.meta.cover_len;
        r.meta.cover_len = 0;
        return std::exchange(r.meta.cover_data, nullptr);
    });
}

} // namespace quelvant

extern "C" {

void ebook_free_string(char *s) {
    std::free(s);
}

char *ebook_info(const char *path) {
    eb_clear_error();
    if (!path) {
        eb_set_error("NULL path");
        return nullptr;
    }
    return guarded<char *>(nullptr, [&]() -> char * {
        meta_record r;
        // A DRM-protected book still gives its object; the reader's message
        // stays in the slot, since rendering writes it only on failure.
        if (read_book(path, &r.meta, 0) != 0 && !r.meta.drm)
            return nullptr;
        return eb_meta_to_json(&r.meta);
    });
}

char *ebook_metadata(const char *path) {
    eb_clear_error();
    if (!path) {
        eb_set_error("NULL path");
        return nullptr;
    }
    return metadata_json(book_at(path));
}

int ebook_extract_cover(const char *path, const char *out_path) {
    eb_clear_error();
    if (!path || !out_path) {
        eb_set_error("NULL argument");
        return -1;
    }
    return guarded(-1, [&]() -> int {
        meta_record r;
        if (read_cover(book_at(path), r, format_reach::book_object) != 0)
            return -1;
        return write_cover(out_path, r.meta.cover_data, r.meta.cover_len);
    });
}

unsigned char *ebook_cover(const char *path, size_t *len, char *mime, size_t mime_size) {
    eb_clear_error();
    if (!cover_request(path != nullptr, len, mime, mime_size))
        return nullptr;
    return cover_of(book_at(path), len, mime, mime_size);
}

unsigned char *ebook_thumbnail(const char *path, int max_px, const char *type, size_t *len) {
    eb_clear_error();
    thumb_format format;
    if (!thumbnail_request(path != nullptr, len, max_px, type, format))
        return nullptr;
    return guarded<unsigned char *>(nullptr, [&]() -> unsigned char * {
        meta_record r;
        if (read_cover(book_at(path), r) != 0)
            return nullptr;
        thumbnail t = make_thumbnail(cover_bytes(r.meta), max_px, format);
        if (!t.data) {
            eb_set_error("cannot decode cover image: %s (%s)", path, t.reason.c_str());
            return nullptr;
        }
        *len = t.len;
        return t.data.release();
    });
}

} // extern "C"
