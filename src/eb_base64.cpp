// SPDX-License-Identifier: MIT
// Lenient Base64 decoding for the images of FB2 books. Real books wrap their
// Base64 at arbitrary widths, indent it and now and then carry stray bytes, so
// anything outside the standard alphabet is passed over rather than refused.
#include "eb_base64.h"
#include "eb_internal.h"

#include <array>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr uint8_t k_not_symbol = 0xFF;

// Values of the RFC 4648 standard alphabet; every other byte is k_not_symbol.
constexpr std::array<uint8_t, 256> make_symbol_values() {
    std::array<uint8_t, 256> v{};
    for (auto &x : v)
        x = k_not_symbol;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (uint8_t i = 0; i < 64; ++i)
        v[static_cast<unsigned char>(alphabet[i])] = i;
    return v;
}

constexpr std::array<uint8_t, 256> k_symbol_values = make_symbol_values();

} // namespace

namespace quelvant {

size_t base64_decoder::decode(std::string_view text, size_t &at, unsigned char *out,
                              size_t cap) noexcept {
    size_t count = 0;
    while (count < cap && at < text.size()) {
        const char c = text[at++];
        // Padding ends the data, wherever it stands.
        if (c == '=') {
            at = text.size();
            break;
        }
        const uint8_t v = k_symbol_values[static_cast<unsigned char>(c)];
        if (v == k_not_symbol)
            continue;
        bits = (bits << 6) | v;
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out[count++] = static_cast<unsigned char>(bits >> pending);
            bits &= (1u << pending) - 1;
        }
    }
    return count;
}

} // namespace quelvant

extern "C" unsigned char *eb_b64_decode(const char *src, size_t n, size_t *out_len) {
    *out_len = 0;
    // Four symbols make three bytes; the spare four cover a partial group.
    const size_t cap = n / 4 * 3 + 4;
    auto *out = static_cast<unsigned char *>(std::malloc(cap));
    if (!out)
        return nullptr;
    quelvant::base64_decoder d;
    size_t at = 0;
    // Fewer than eight pending bits are the tail of a partial group: dropped.
    *out_len = d.decode({src, n}, at, out, cap);
    return out;
}
