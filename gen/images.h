// SPDX-License-Identifier: MIT
// Real, decodable pictures for cover tests and benchmarks, encoded with
// libvips, and header fixtures altered byte by byte (segments inserted, sizes
// claimed that the data does not hold, headers cut short).
#ifndef QUELVANT_GEN_IMAGES_H
#define QUELVANT_GEN_IMAGES_H

#include <cstdint>
#include <string>

namespace ebgen {

enum class picture_format { jpeg, png, gif, webp };

struct picture_params {
    picture_format format = picture_format::jpeg;
    int width = 600;
    int height = 900;
    bool progressive = false; // JPEG progressive, PNG interlaced
    bool cmyk = false;        // JPEG with four components
    bool sixteen_bit = false; // PNG with 16 bits per sample
    bool alpha = false;       // PNG and WebP with an alpha channel (WebP: VP8X)
    bool lossless = false;    // WebP lossless (VP8L)
    int frames = 1;           // GIF and WebP frames; more than one animates
    int quality = 85;
};

// The parameters of a plain picture of the format and size.
picture_params picture_of(picture_format format, int width, int height);

// A smooth gradient picture (see gradient()), so that scaled copies can be told
// apart from blank ones. Throws std::runtime_error when libvips fails.
std::string make_picture(const picture_params &params);

// The JPEG with `count` APPn segments of `each` bytes (at most 65533) put in
// right after its start marker, so that its frame header comes late.
std::string with_app_segments(const std::string &jpeg, int count, size_t each);

// The JPEG with a segment of a reserved marker (FF 1E) put in right after
// its start marker: a decoder refuses it there, before the frame header.
std::string with_reserved_marker(const std::string &jpeg);

// The image with its header altered to claim width x height pixels; JPEG
// (SOF), PNG (IHDR with its checksum redone), GIF and WebP.
std::string claiming_size(const std::string &image, uint32_t width, uint32_t height);

// What libvips makes of encoded bytes: the loader it picks by their content,
// the size of the first page, the bands and bits per sample, and the mean of
// all samples scaled to 0..255 (a blank picture shows as 0 or 255).
struct decoded_picture {
    bool ok = false;
    std::string loader; // "jpegload_buffer", "pngload_buffer", ...
    int width = 0, height = 0, bands = 0, bits = 0;
    double mean = 0;
};
decoded_picture decode_picture(const std::string &bytes);

// The GIF with a screen of 1 x 1 and a first image claiming width x height.
std::string gif_first_image_claiming(const std::string &gif, uint16_t width, uint16_t height);

// A 24-bit bottom-up BMP of the given size (BITMAPINFOHEADER).
std::string make_bmp(int width, int height);

// An SVG document with a prolog (declaration, comment, doctype) before its
// root element.
std::string make_svg();

} // namespace ebgen

#endif
