// SPDX-License-Identifier: MIT
// Fuzzes the mobi reader, with and without the cover.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::check_reader(eb_parse_mobi, data, size, 0);
    fuzz::check_reader(eb_parse_mobi, data, size, 1);
    fuzz::check_metadata(data, size, "book.mobi");
    return 0;
}
