// SPDX-License-Identifier: MIT
// Fuzzes the PDF reader and its sniff through ebook_metadata and ebook_cover.
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::check_file(data, size, {"d.pdf", "d.bin"});
    return 0;
}
