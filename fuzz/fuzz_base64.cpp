// SPDX-License-Identifier: MIT
// Fuzzes the Base64 decoder: any input decodes, within the size it promises.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char *copy = static_cast<char *>(std::malloc(size ? size : 1));
    if (size)
        std::memcpy(copy, data, size);
    size_t n = 12345;
    unsigned char *out = eb_b64_decode(copy, size, &n);
    fuzz::require(out != nullptr, "decoding allocates its output");
    fuzz::require(n <= size / 4 * 3 + 3, "output fits the size promised");
    std::free(out);
    std::free(copy);
    return 0;
}
