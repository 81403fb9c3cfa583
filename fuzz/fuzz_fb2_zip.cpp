// SPDX-License-Identifier: MIT
// Fuzzes the reader of FB2 books in ZIP archives through ebook_metadata and ebook_cover.
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::check_file(data, size, {"b.fb2.zip", "b.fbz", "b.zip"});
    return 0;
}
