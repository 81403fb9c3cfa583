// SPDX-License-Identifier: MIT
/* Compiled as C: the public header must need nothing beyond C. */
#include "quelvant_ebook.h"

#include <stdio.h>
#include <string.h>

int main(void) {
    char *json = ebook_info(NULL);
    if (json != NULL || strcmp(ebook_last_error(), "NULL path") != 0) {
        fprintf(stderr, "unexpected: %s\n", ebook_last_error());
        return 1;
    }
    ebook_free_string(NULL);
    return 0;
}
