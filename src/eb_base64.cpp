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

namespace {

// Four symbols at text[at] made into three bytes at out; false when one of
// them is no symbol (or '=').
bool decode_group(std::string_view text, size_t at, unsigned char *out) noexcept {
    const uint8_t a = k_symbol_values[static_cast<unsigned char>(text[at])];
    const uint8_t b = k_symbol_values[static_cast<unsigned char>(text[at + 1])];
    const uint8_t c = k_symbol_values[static_cast<unsigned char>(text[at + 2])];
    const uint8_t d = k_symbol_values[static_cast<unsigned char>(text[at + 3])];
    if ((a | b | c | d) & 0xC0)
        return false;
    const uint32_t v = uint32_t{a} << 18 | uint32_t{b} << 12 | uint32_t{c} << 6 | d;
    out[0] = static_cast<unsigned char>(v >> 16);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v);
    return true;
}

} // namespace

size_t base64_decoder::decode(std::string_view text, size_t &at, unsigned char *out,
                              size_t cap) noexcept {
    size_t count = 0;
    while (count < cap && at < text.size()) {
        // Between groups, four symbols in a row (most of a text) make three
        // bytes at once; anything else goes symbol by symbol below.
        if (pending == 0 && cap - count >= 3 && text.size() - at >= 4 &&
            decode_group(text, at, out + count)) {
            at += 4;
            count += 3;
            continue;
        }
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
