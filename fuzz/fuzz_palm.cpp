// SPDX-License-Identifier: MIT
// Fuzzes the PalmDB reader (.prc, .pdb) through ebook_metadata and ebook_cover.
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::check_file(data, size, {"b.prc", "b.pdb"});
    return 0;
}
