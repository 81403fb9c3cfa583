// Placeholder until the reader lands.
#include "eb_internal.h"

extern "C" int eb_parse_fb2(const char *, size_t, eb_meta *, int) {
    eb_set_error("unsupported ebook format: fb2");
    return -1;
}
