// SPDX-License-Identifier: MIT
/* Compiled as C: the public header must need nothing beyond C. */
#include "quelvant_ebook.h"

#include <stdio.h>
#include <string.h>

// Calls the library from plain C, first with a null path, then through a reader whose callback
// fails every read; the first unexpected result ends the run with 1.
static long long read_nothing(void *ctx, unsigned long long offset, size_t len, void *buf) {
    (void)ctx;
    (void)offset;
    (void)len;
    (void)buf;
    return -1;
}

int main(void) {
    char *json = ebook_info(NULL);
    if (json != NULL || strcmp(ebook_last_error(), "NULL path") != 0) {
        fprintf(stderr, "unexpected: %s\n", ebook_last_error());
        return 1;
    }
    // The message must carry the name passed beside the reader, here a.fb2.
    struct ebook_reader r = {4, read_nothing, NULL};
    json = ebook_metadata_reader(&r, "a.fb2");
    if (json != NULL || strcmp(ebook_last_error(), "short read: a.fb2") != 0) {
        fprintf(stderr, "unexpected: %s\n", ebook_last_error());
        return 1;
    }
    ebook_free_string(NULL);
    return 0;
}
