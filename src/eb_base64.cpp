// Placeholder until the Base64 decoder lands.
#include "eb_internal.h"

extern "C" unsigned char *eb_b64_decode(const char *, size_t, size_t *out_len) {
    *out_len = 0;
    return nullptr;
}
