// Placeholder until the ZIP layer lands.
#include "eb_internal.h"

extern "C" {
int eb_zip_ok(const char *, size_t) { return 0; }
char *eb_zip_extract(const char *, size_t, const char *, size_t *out_size) {
    *out_size = 0;
    eb_set_error("not a valid ZIP archive");
    return nullptr;
}
}
