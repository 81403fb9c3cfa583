// SPDX-License-Identifier: MIT
// The lenient Base64 decoder of FB2 images, as a state that can decode a text
// piece by piece (eb_b64_decode decodes a whole one).
#ifndef QUELVANT_EB_BASE64_H
#define QUELVANT_EB_BASE64_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quelvant {

struct base64_decoder {
    uint32_t bits = 0;
    int pending = 0;
    // Decodes text from at on into out, at most cap bytes, and moves at past
    // the symbols used (to the end once '=' is met). Bytes outside the
    // alphabet are passed over. Returns the bytes written.
    size_t decode(std::string_view text, size_t &at, unsigned char *out, size_t cap) noexcept;
};

} // namespace quelvant

#endif
