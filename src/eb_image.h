// SPDX-License-Identifier: MIT
// What an image is and how large, from its own header, without decoding it:
// the JPEG frame header, the PNG IHDR chunk, the GIF screen and first image
// descriptor, the WebP VP8/VP8L/VP8X header, the BMP info header, and an SVG
// root element (which has no size in pixels).
#ifndef QUELVANT_EB_IMAGE_H
#define QUELVANT_EB_IMAGE_H

#include "eb_source.h"

#include <cstdint>
#include <string_view>

namespace quelvant {

enum class image_kind : uint8_t { unknown, jpeg, png, gif, webp, bmp, svg };

struct image_facts {
    image_kind kind = image_kind::unknown;
    // 0 x 0 when the header does not tell (SVG, a truncated header).
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bit_depth = 0;  // bits per sample; 0 when not told
    uint8_t components = 0; // samples per pixel as stored (4 for CMYK); 0 when not told
    bool progressive = false;
    bool animated = false;

    bool has_size() const { return width != 0 && height != 0; }
    uint64_t pixels() const { return uint64_t{width} * height; }
};

// Reads the header of the image held by src. The reads go to rising offsets
// only, and a JPEG's segments before its frame header are passed over by their
// lengths, so the cost is a few small reads whatever the image's size; a
// source that can only move forward (an inflating one) serves as well. A
// JPEG's frame header is looked for up to its first scan, a reserved marker,
// or its first 2 MiB, whichever comes first; a GIF's first image is walked by
// its sub-block lengths to learn whether a second one follows.
image_facts read_image_facts(byte_source &src);
image_facts image_facts_of(std::string_view bytes);

// "image/jpeg", "image/png", "image/gif", "image/webp", "image/bmp",
// "image/svg+xml"; nullptr for unknown.
const char *image_mime(image_kind kind);

} // namespace quelvant

#endif
