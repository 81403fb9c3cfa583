// SPDX-License-Identifier: MIT
// The entry points for single books.
#include "eb_dispatch.h"
#include "eb_entries.h"
#include "eb_file.h"
#include "eb_record.h"
#include "eb_support.h"

using namespace quelvant;

namespace quelvant {

char *metadata_json(const book_in &in) {
    return guarded<char *>(nullptr, [&]() -> char * {
        meta_record r;
        full_record full;
        // As in ebook_info, a protected book gives its record and keeps the
        // reader's message.
        if (read_book(in, &r.meta, 0, &full) != 0 && !r.meta.drm)
            return nullptr;
        if (full.format.empty() && r.meta.format)
            full.format = r.meta.format;
        full.drm = r.meta.drm != 0;
        full.cover_info.declared = r.meta.has_cover != 0;
        full.finish();
        return record::to_json(full);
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
    return metadata_json(book_in{path, nullptr, path, path});
}

int ebook_extract_cover(const char *path, const char *out_path) {
    eb_clear_error();
    if (!path || !out_path) {
        eb_set_error("NULL argument");
        return -1;
    }
    return guarded(-1, [&]() -> int {
        meta_record r;
        if (read_book(path, &r.meta, 1) != 0)
            return -1;
        if (!r.meta.cover_data || r.meta.cover_len == 0) {
            eb_set_error("no cover image found");
            return -1;
        }
        return write_cover(out_path, r.meta.cover_data, r.meta.cover_len);
    });
}

} // extern "C"
