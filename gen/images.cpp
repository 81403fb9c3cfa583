// SPDX-License-Identifier: MIT
#include "images.h"

#include "gen_common.h"

#include <memory>
#include <stdexcept>
#include <vector>
#include <vips/vips.h>
#include <zlib.h>

namespace ebgen {

namespace {

// Gives back one reference, not necessarily the image itself: a libvips image built from others
// holds references to its inputs, so intermediate handles may go out of scope while a later result
// still needs them.
struct image_unref {
    void operator()(VipsImage *image) const { g_object_unref(image); }
};
using image_ptr = std::unique_ptr<VipsImage, image_unref>;

// The operation cache stays off: it would keep loaders that point into
// buffers freed since.
void init_vips() {
    // The static runs vips_init once, even with several threads, and remembers the outcome, so
    // after a failure each later call throws as well.
    static const bool ready = vips_init("ebook-gen") == 0;
    if (!ready)
        throw std::runtime_error("cannot start libvips");
    vips_cache_set_max(0);
}

// The message is copied before the clear, because the buffer belongs to libvips and collects text
// until emptied; leftovers would show up in the next failure's message.
[[noreturn]] void vips_failed(const char *what) {
    std::string text = std::string(what) + ": " + vips_error_buffer();
    vips_error_clear();
    throw std::runtime_error(text);
}

// Takes the result of one libvips call that makes an image. out is read by
// reference, after the call has set it.
image_ptr made(int rc, VipsImage *&out, const char *what) {
    if (rc != 0)
        vips_failed(what);
    // The pointer takes over the reference the call produced, which frees the caller to reuse the
    // same out variable for its next call.
    return image_ptr(out);
}

// Red across, green down, blue falling along the diagonal: every scaled copy
// keeps a gradient, and a blank or flat result shows.
image_ptr gradient(int width, int height) {
    VipsImage *out = nullptr;
    // Yields two bands holding each pixel's own x and y.
    image_ptr xy = made(vips_xyz(&out, width, height, nullptr), out, "xyz");
    // Maps both coordinates to 0 up to just under 255: for a width of 100 the factor is 2.55 and
    // the last column gets 252.45.
    double scale[2] = {255.0 / width, 255.0 / height}, zero[2] = {0, 0};
    image_ptr rg = made(vips_linear(xy.get(), &out, scale, zero, 2, nullptr), out, "linear");
    image_ptr sum = made(vips_bandmean(rg.get(), &out, nullptr), out, "bandmean");
    // Blue is 255 less the mean of red and green: 255 at the top left, and 2.55 at the bottom
    // right of a 100 by 100 picture.
    image_ptr blue = made(vips_linear1(sum.get(), &out, -1.0, 255.0, nullptr), out, "linear");
    VipsImage *bands[2] = {rg.get(), blue.get()};
    image_ptr rgb = made(vips_bandjoin(bands, &out, 2, nullptr), out, "bandjoin");
    image_ptr pixels = made(vips_cast(rgb.get(), &out, VIPS_FORMAT_UCHAR, nullptr), out, "cast");
    // The pixels are unchanged; the copy only labels the bands as sRGB, which the colour
    // conversion in prepared needs to know its source space.
    return made(vips_copy(pixels.get(), &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr),
                out, "copy");
}

// Frames stacked top to bottom, each darker than the last, with the page
// height that the animated savers read.
image_ptr stacked_frames(image_ptr first, int frames) {
    VipsImage *out = nullptr;
    // The raw pointers in pages are borrowed from owned, which must outlive the join. Growth of
    // the vector moves the smart pointers but not the images they point to.
    std::vector<image_ptr> owned;
    std::vector<VipsImage *> pages;
    for (int i = 0; i < frames; ++i) {
        // The factors run 1.0, 0.85, 0.70 and so on, over all bands, so an alpha of 200 becomes
        // 170 in the second frame. From the eighth frame the factor is negative and the cast clips
        // to 0.
        owned.push_back(
            made(vips_linear1(first.get(), &out, 1.0 - 0.15 * i, 0.0, nullptr), out, "linear"));
        owned.back() =
            made(vips_cast(owned.back().get(), &out, VIPS_FORMAT_UCHAR, nullptr), out, "cast");
        pages.push_back(owned.back().get());
    }
    // One image across means a single column, the layout libvips uses for multi-page images.
    image_ptr tall =
        made(vips_arrayjoin(pages.data(), &out, frames, "across", 1, nullptr), out, "arrayjoin");
    // Metadata may only be set on an image that nothing else shares, hence the private copy. Three
    // frames of height 100 give a height of 300 with page-height 100, which reads as three pages.
    image_ptr copy = made(vips_copy(tall.get(), &out, nullptr), out, "copy");
    vips_image_set_int(copy.get(), "page-height", vips_image_get_height(first.get()));
    return copy;
}

// The steps build on each other: alpha is added on the 0 to 255 scale, so it must come before the
// sixteen-bit step stretches the bands, and stacking comes last so that each frame has the
// finished bands.
image_ptr prepared(const picture_params &p) {
    VipsImage *out = nullptr;
    image_ptr image = gradient(p.width, p.height);
    if (p.alpha)
        image = made(vips_bandjoin_const1(image.get(), &out, 200.0, nullptr), out, "alpha");
    if (p.cmyk)
        image = made(vips_colourspace(image.get(), &out, VIPS_INTERPRETATION_CMYK, nullptr), out,
                     "cmyk");
    if (p.sixteen_bit) {
        // 257 maps the 8-bit range exactly onto 16 bits, as 255 * 257 = 65535; decode_picture
        // divides by the same number.
        image = made(vips_linear1(image.get(), &out, 257.0, 0.0, nullptr), out, "linear");
        image = made(vips_cast(image.get(), &out, VIPS_FORMAT_USHORT, nullptr), out, "cast");
        image =
            made(vips_copy(image.get(), &out, "interpretation", VIPS_INTERPRETATION_RGB16, nullptr),
                 out, "copy");
    }
    if (p.frames > 1)
        image = stacked_frames(std::move(image), p.frames);
    return image;
}

// The buffer and length are references because the save call that fills them is an argument of the
// same call; by value they could be read too early. The buffer comes from GLib's allocator, so
// g_free releases it once copied.
std::string saved(int rc, void *&buf, size_t &len, const char *what) {
    if (rc != 0)
        vips_failed(what);
    std::string bytes(static_cast<const char *>(buf), len);
    g_free(buf);
    return bytes;
}

uint32_t crc_of(std::string_view bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Overwrites in place without a bounds check: at and at + 1 must lie inside the string. Bits above
// the low 16 are dropped.
void set_le16(std::string &s, size_t at, uint32_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// Low byte first: 599 (0x257) is written as 57 02 00.
void set_le24(std::string &s, size_t at, uint32_t v) {
    set_le16(s, at, v & 0xFFFF);
    s[at + 2] = static_cast<char>((v >> 16) & 0xFF);
}

void set_le32(std::string &s, size_t at, uint32_t v) {
    set_le16(s, at, v & 0xFFFF);
    set_le16(s, at + 2, v >> 16);
}

// Starts after the two-byte start marker and hops from segment to segment. A length counts its own
// two bytes but not the marker, so a segment of length 16 at offset 2 leads to offset 20.
size_t jpeg_frame_offset(const std::string &jpeg) {
    size_t off = 2;
    while (off + 4 <= jpeg.size()) {
        auto code = static_cast<unsigned char>(jpeg[off + 1]);
        // C4, C8 and CC lie in the range of frame markers but are not frame headers.
        if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC)
            return off;
        off += 2 + (static_cast<unsigned char>(jpeg[off + 2]) << 8 |
                    static_cast<unsigned char>(jpeg[off + 3]));
    }
    throw std::runtime_error("no frame header in the JPEG");
}

} // namespace

picture_params picture_of(picture_format format, int width, int height) {
    picture_params p;
    p.format = format;
    p.width = width;
    p.height = height;
    return p;
}

std::string make_picture(const picture_params &p) {
    // Must come before prepared, which already calls libvips.
    init_vips();
    image_ptr image = prepared(p);
    // A borrowed pointer: image has to stay alive through the save, since the pixels are computed
    // only as the saver asks for them.
    VipsImage *in = image.get();
    void *buf = nullptr;
    size_t len = 0;
    switch (p.format) {
    case picture_format::jpeg:
        // Options are name and value pairs ended by nullptr. They pass through a variable argument
        // list, so the compiler does not check a value's type against its option.
        return saved(vips_jpegsave_buffer(in, &buf, &len, "Q", p.quality, "interlace",
                                          p.progressive, "strip", TRUE, nullptr),
                     buf, len, "jpegsave");
    case picture_format::png:
        return saved(vips_pngsave_buffer(in, &buf, &len, "interlace", p.progressive, "bitdepth",
                                         p.sixteen_bit ? 16 : 8, "compression", 1, nullptr),
                     buf, len, "pngsave");
    case picture_format::gif:
        return saved(vips_gifsave_buffer(in, &buf, &len, nullptr), buf, len, "gifsave");
    case picture_format::webp:
        return saved(vips_webpsave_buffer(in, &buf, &len, "Q", p.quality, "lossless", p.lossless,
                                          "strip", TRUE, nullptr),
                     buf, len, "webpsave");
    }
    throw std::runtime_error("unknown picture format");
}

decoded_picture decode_picture(const std::string &bytes) {
    init_vips();
    decoded_picture d;
    // The loader reads from the caller's bytes without copying them, so they must stay put while
    // image exists; it is released before this function returns.
    image_ptr image(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
    if (!image) {
        vips_error_clear();
        return d;
    }
    const char *loader = nullptr;
    if (vips_image_get_string(image.get(), "vips-loader", &loader) == 0)
        d.loader = loader;
    d.width = vips_image_get_width(image.get());
    d.height = vips_image_get_height(image.get());
    d.bands = vips_image_get_bands(image.get());
    VipsBandFormat format = vips_image_get_format(image.get());
    // Sample formats other than 8- and 16-bit unsigned are reported as 0 bits.
    d.bits = format == VIPS_FORMAT_UCHAR ? 8 : format == VIPS_FORMAT_USHORT ? 16 : 0;
    double mean = 0;
    // Opening reads little more than the header; averaging forces the pixels to be decoded. A
    // failure here returns with the size filled in but without setting ok.
    if (vips_avg(image.get(), &mean, nullptr) != 0) {
        vips_error_clear();
        return d;
    }
    d.mean = d.bits == 16 ? mean / 257.0 : mean;
    d.ok = true;
    return d;
}

std::string with_app_segments(const std::string &jpeg, int count, size_t each) {
    // The 16-bit length field counts its own two bytes, so 65535 - 2 is the most a segment can
    // carry.
    if (each > 65533)
        throw std::runtime_error("an APP segment holds at most 65533 bytes");
    std::string segments;
    for (int i = 0; i < count; ++i) {
        segments.append("\xFF", 1);
        // Cycles through E2 to ED, so the thirteenth segment is E2 again. APP0, APP1, APP14 and
        // APP15 are left out.
        segments.push_back(static_cast<char>(0xE2 + i % 12)); // APP2 and on
        put_be16(segments, static_cast<uint16_t>(each + 2));
        // Bytes 0, 251, 502 and so on are 0xFF and the rest stay below 0x80. A reader that hunts
        // for 0xFF instead of skipping by length stops inside the data.
        for (size_t k = 0; k < each; ++k)
            segments.push_back(static_cast<char>(k % 251 == 0 ? 0xFF : k & 0x7F));
    }
    return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

// The explicit count of 6 is needed because the literal contains a zero byte, where a plain
// conversion would stop.
std::string with_reserved_marker(const std::string &jpeg) {
    // The marker, a length of 4, and two bytes of data.
    const std::string segment("\xFF\x1E\x00\x04\x61\x62", 6);
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// Only the header fields change; the pixel data keeps its real size.
std::string claiming_size(const std::string &image, uint32_t width, uint32_t height) {
    std::string s = image;
    if (s.compare(0, 3, "\xFF\xD8\xFF") == 0) {
        size_t sof = jpeg_frame_offset(s);
        // Marker, length and precision take five bytes, then come height and width in that order.
        // Values are cut to 16 bits: 70000 becomes 4464.
        set_be16(s, sof + 5, static_cast<uint16_t>(height));
        set_be16(s, sof + 7, static_cast<uint16_t>(width));
    } else if (s.compare(0, 4, "\x89PNG") == 0) {
        set_be32(s, 16, width);
        set_be32(s, 20, height);
        // The header chunk's checksum covers its type and 13 data bytes, 17 from offset 12. It
        // must be recomputed after both sizes are set, or a checking reader rejects the chunk.
        set_be32(s, 29, crc_of(std::string_view(s).substr(12, 17)));
    } else if (s.compare(0, 3, "GIF") == 0) {
        set_le16(s, 6, width);
        set_le16(s, 8, height);
    } else if (s.compare(12, 4, "VP8X") == 0) {
        // VP8X stores each side less one, so 600 is written as 599.
        set_le24(s, 24, width - 1);
        set_le24(s, 27, height - 1);
    } else {
        throw std::runtime_error("claiming_size: not a JPEG, PNG, GIF or VP8X WebP");
    }
    return s;
}

std::string gif_first_image_claiming(const std::string &gif, uint16_t width, uint16_t height) {
    std::string s = claiming_size(gif, 1, 1);
    // Reads go through at(), so a GIF that ends early throws instead of being read past its end.
    auto byte = [&s](size_t at) { return static_cast<unsigned char>(s.at(at)); };
    size_t off = 13;
    // The colour table follows the 13 header bytes if the top flag bit is set, with 3 * 2^(n+1)
    // bytes for low bits n: 7 means 768 bytes, so blocks start at 781.
    if (byte(10) & 0x80)
        off += 3u << ((byte(10) & 7) + 1);
    while (byte(off) == 0x21) { // extensions: label, then sub-blocks
        off += 2;
        while (byte(off) != 0)
            off += 1 + byte(off);
        ++off;
    }
    if (byte(off) != 0x2C)
        throw std::runtime_error("no image descriptor in the GIF");
    // The separator, left and top take five bytes before the width.
    set_le16(s, off + 5, width);
    set_le16(s, off + 7, height);
    return s;
}

std::string make_bmp(int width, int height) {
    // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 and takes 16.
    const uint32_t row = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
    const uint32_t data = row * static_cast<uint32_t>(height);
    std::string s(54, '\0');
    s[0] = 'B';
    s[1] = 'M';
    set_le32(s, 2, 54 + data);
    set_le32(s, 10, 54);
    set_le32(s, 14, 40);
    set_le32(s, 18, static_cast<uint32_t>(width));
    // A positive height means rows are stored bottom up, so y = 0 below is the bottom line.
    set_le32(s, 22, static_cast<uint32_t>(height));
    set_le16(s, 26, 1);
    set_le16(s, 28, 24);
    set_le32(s, 34, data);
    for (int y = 0; y < height; ++y) {
        std::string line(row, '\0');
        for (int x = 0; x < width; ++x) {
            // Bytes go blue, green, red.
            line[3 * x] = static_cast<char>(x * 255 / width);
            line[3 * x + 1] = static_cast<char>(y * 255 / height);
            line[3 * x + 2] = static_cast<char>(0x80);
        }
        s += line;
    }
    return s;
}

std::string make_svg() {
    // The entity value contains a '>' inside the DOCTYPE, so a reader that ends the declaration at
    // the first '>' stops too soon. The size is given only by the viewBox.
    return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!-- cover drawn for a test -->\n"
           "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
           "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [ <!ENTITY t \"x>y\"> ]>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 600 900\">"
           "<rect width=\"600\" height=\"900\" fill=\"#336\"/></svg>\n";
}

} // namespace ebgen
