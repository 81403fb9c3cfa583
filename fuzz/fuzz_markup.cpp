// SPDX-License-Identifier: MIT
// Fuzzes the markup scanner and entity decoding. The first byte picks the
// element name from a small set of the names the readers ask for.
#include "fuzz_common.h"

namespace {

const char *const k_names[] = {"t", "title", "dc:title", "meta", "item", "binary", "a", ""};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const char *name = k_names[data[0] % 8];
    // No NUL after the range: the scanner must stay inside it.
    char *copy = static_cast<char *>(std::malloc(size - 1 ? size - 1 : 1));
    std::memcpy(copy, data + 1, size - 1);
    const char *begin = copy, *end = copy + (size - 1);

    const char *tag = eb_find_tag(begin, end, name);
    fuzz::require(!tag || (tag >= begin && tag < end && *tag == '<'), "tag lies in range");
    if (tag) {
        const char *close = eb_find_close(tag + 1, end, name);
        fuzz::require(!close || (close > tag && close <= end && close[-1] == '>'),
                      "close lies in range");
        char val[16];
        if (eb_attr_val(tag, end, "id", val, sizeof val) == 0)
            fuzz::require(std::strlen(val) < sizeof val, "attribute value fits");
    }
    char *text = eb_tag_text(begin, size - 1, name);
    std::free(text);
    eb_buf buf;
    eb_buf_init(&buf);
    eb_xml_decode_entities(begin, size - 1, &buf);
    fuzz::require(buf.len <= (size - 1) * 4, "decoding never grows past 4 bytes per byte");
    eb_buf_free(&buf);
    std::free(copy);
    return 0;
}
