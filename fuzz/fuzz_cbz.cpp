// SPDX-License-Identifier: MIT
// Fuzzes the CBZ reader and the comic sniff through ebook_metadata and ebook_cover.
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::check_file(data, size, {"c.cbz", "c.bin"});
    return 0;
}
