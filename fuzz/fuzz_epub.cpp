// SPDX-License-Identifier: MIT
// Fuzzes the epub reader, with and without the cover.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::check_reader(eb_parse_epub, data, size, 0);
    fuzz::check_reader(eb_parse_epub, data, size, 1);
    fuzz::check_metadata(data, size, "book.epub");
    return 0;
}
