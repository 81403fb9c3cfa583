// SPDX-License-Identifier: MIT
// The two ZIP wrappers: is this an archive, and the bytes of one member. Both
// open the archive afresh over the caller's bytes, read in place.
#include "eb_support.h"
#include "eb_zipread.h"

using namespace quelvant;

extern "C" {

int eb_zip_ok(const char *data, size_t len) {
    if (!data)
        return 0;
    return guarded(0, [&] {
        memory_source src(data, len);
        zip_archive za(EB_MAX_FILE_SIZE);
        return za.open(src) ? 1 : 0;
    });
}

char *eb_zip_extract(const char *data, size_t len, const char *name, size_t *out_size) {
    size_t ignored = 0;
    size_t *size = out_size ? out_size : &ignored;
    *size = 0;
    return guarded<char *>(nullptr, [&]() -> char * {
        memory_source src(data ? data : "", data ? len : 0);
        zip_archive za(EB_MAX_FILE_SIZE);
        if (!za.open(src)) {
            eb_set_error("not a valid ZIP archive");
            return nullptr;
        }
        size_t index = name ? za.find(name) : zip_archive::npos;
        char *bytes = nullptr;
        if (index == zip_archive::npos || !za.extract(index, &bytes, size)) {
            eb_set_error("missing zip entry: %s", name ? name : "");
            return nullptr;
        }
        return bytes;
    });
}

} // extern "C"
