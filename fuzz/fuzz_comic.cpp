// SPDX-License-Identifier: MIT
// Fuzzes the libarchive comic reader (.cbr, .cb7, .cbt) through ebook_metadata and ebook_cover.
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::check_file(data, size, {"c.cbr", "c.cb7", "c.cbt"});
    return 0;
}
