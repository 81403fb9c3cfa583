// SPDX-License-Identifier: MIT
// Fuzzes the image header reader: any bytes give facts that hold together,
// read within the bytes given, and a JSON form of them.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A copy of exactly the input's size, so that the address sanitizer sees
    // any read past its end.
    auto *copy = static_cast<unsigned char *>(std::malloc(size ? size : 1));
    if (size)
        std::memcpy(copy, data, size);
    eb_image_facts f;
    int rc = eb_image_facts_of(copy, size, &f);
    fuzz::require(rc == 0 || rc == -1, "result is 0 or -1");
    fuzz::require(std::memchr(f.mime, '\0', sizeof f.mime) != nullptr, "mime is terminated");
    fuzz::require((rc == 0) == (f.mime[0] != '\0'), "a known type has a mime type");
    fuzz::require((f.width == 0) == (f.height == 0), "a size has both sides or none");
    if (rc == -1)
        fuzz::require(f.width == 0 && f.bit_depth == 0 && !f.animated, "no facts without a type");
    if (std::strcmp(f.mime, "image/svg+xml") == 0)
        fuzz::require(f.width == 0, "an SVG has no size in pixels");
    char *json = ebook_image_info(copy, size);
    fuzz::require(json != nullptr && json[0] == '{', "the facts render");
    std::free(json);
    std::free(copy);
    return 0;
}
