// SPDX-License-Identifier: MIT
// The version the library was built as, for a host that may have loaded
// another copy than the one whose header it was compiled with.
#include "quelvant_ebook.h"

extern "C" EBOOK_API const char *ebook_version(void) {
    return EBOOK_VERSION_STRING;
}
