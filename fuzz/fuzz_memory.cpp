// SPDX-License-Identifier: MIT
// Fuzzes ebook_metadata_mem on the input (no NUL after it, so a read past its
// end shows) and holds ebook_metadata_reader over the same bytes to the same
// record and message. The first byte picks the name hint (or none) and how
// many bytes each answer of the callback gives.
#include "fuzz_common.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace {

const char *const k_hints[] = {"book.epub", "book.fb2", "book.mobi", "book.azw3", nullptr};

struct bytes_reader {
    const uint8_t *data;
    size_t chunk;

    static long long read(void *ctx, unsigned long long off, size_t len, void *buf) {
        auto &self = *static_cast<const bytes_reader *>(ctx);
        size_t n = std::min(len, self.chunk);
        std::memcpy(buf, self.data + off, n);
        return static_cast<long long>(n);
    }
};

std::string outcome(char *json, const char *name) {
    std::string out = json ? json : "<null>";
    std::string message = ebook_last_error();
    if (const size_t at = message.find(name); at != std::string::npos)
        message.replace(at, std::strlen(name), "NAME");
    ebook_free_string(json);
    return out + "\n" + message;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const char *hint = k_hints[data[0] % 5];
    const unsigned shift = data[0] / 5 % 8;
    const size_t chunk = shift == 0 ? std::numeric_limits<size_t>::max() : size_t{1} << (shift + 5);
    // An exact-size copy: the sanitizer sees a byte read past the book.
    std::vector<uint8_t> book(data + 1, data + size);
    const uint8_t *bytes = book.empty() ? nullptr : book.data();

    char *json = ebook_metadata_mem(bytes, book.size(), hint);
    fuzz::require(json != nullptr || ebook_last_error()[0] != '\0', "failures have a message");
    if (json)
        fuzz::require(std::strncmp(json, "{\"schema\":1,", 12) == 0,
                      "the record starts with schema");
    const std::string by_memory = outcome(json, hint ? hint : "<memory>");

    bytes_reader br{bytes, chunk};
    ebook_reader r{book.size(), &bytes_reader::read, &br};
    const std::string by_callback =
        outcome(ebook_metadata_reader(&r, hint), hint ? hint : "<reader>");
    fuzz::require(by_memory == by_callback, "memory and callback forms agree");
    return 0;
}
