// SPDX-License-Identifier: MIT
// Image headers read by their byte layouts. Each reader checks that a field
// is there before it takes it; a header cut short keeps the kind and leaves
// the size at 0 x 0.
#include "eb_image.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace quelvant {

namespace {

using bytes = const unsigned char *;

uint16_t be16(bytes p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t be32(bytes p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint16_t le16(bytes p) {
    return static_cast<uint16_t>(p[1] << 8 | p[0]);
}
uint32_t le24(bytes p) {
    return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}
uint32_t le32(bytes p) {
    return uint32_t{p[3]} << 24 | le24(p);
}

// Reads ranges of the image at rising offsets.
class header_reader {
  public:
    explicit header_reader(byte_source &src) : src_(src) {}
    uint64_t size() const { return src_.size(); }
    // The n bytes at off, or nullptr when the image ends first. A short
    // range the source cannot show in place is copied to a small buffer of
    // the reader's own, which saves an allocation for the first read.
    bytes at(uint64_t off, size_t n) {
        if (n > sizeof small_)
            return fetch(src_, off, n, store_);
        if (const char *v = src_.view(off, n))
            return reinterpret_cast<bytes>(v);
        return src_.read(off, n, small_) ? small_ : nullptr;
    }
    // Up to n bytes at off (fewer at the end); their count in got. A source
    // whose size is only an upper bound (Base64 decoded as it is read) ends
    // sooner: the request then shrinks by halves until it is served.
    bytes up_to(uint64_t off, size_t n, size_t &got) {
        got = off < size() ? static_cast<size_t>(std::min<uint64_t>(n, size() - off)) : 0;
        for (; got > 0; got /= 2)
            if (bytes p = at(off, got))
                return p;
        return nullptr;
    }

  private:
    byte_source &src_;
    byte_store store_;
    unsigned char small_[32];
};

// ---- JPEG -------------------------------------------------------------------

// Markers that stand alone, without a length: RST0-7, SOI, EOI, TEM.
bool jpeg_standalone(uint8_t code) {
    return (code >= 0xD0 && code <= 0xD9) || code == 0x01;
}

// Codes 02-BF are reserved: a decoder refuses the stream at one, so no frame
// header that it would read follows.
bool jpeg_reserved(uint8_t code) {
    return code >= 0x02 && code <= 0xBF;
}

// Start-of-frame markers: C0-CF except DHT (C4), JPG (C8) and DAC (CC).
bool jpeg_frame(uint8_t code) {
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// Finds the next marker at or after off and leaves off just past its code.
// Stray bytes, fill bytes and stuffed FF 00 pairs are passed over, as the
// decoder does, so that the frame found is the one it will decode.
// Markers are looked for before `limit` only, in pieces that end on 512-byte
// boundaries, so that a scan from inside a block already read (the first
// one, after the SOI marker, which may end at the file's next page) is
// served from it.
bool jpeg_next_marker(header_reader &r, uint64_t &off, uint64_t limit, uint8_t &code) {
    constexpr size_t k_chunk = 512;
    bool after_ff = false;
    size_t n = 0;
    while (off < limit) {
        uint64_t piece = std::min<uint64_t>(k_chunk - off % k_chunk, limit - off);
        bytes p = r.up_to(off, static_cast<size_t>(piece), n);
        if (!p)
            break;
        size_t i = 0;
        while (i < n) {
            if (!after_ff) {
                // Only an 0xFF can start a marker: the bytes before one are passed over at once.
                const void *ff = std::memchr(p + i, 0xFF, n - i);
                if (!ff)
                    break;
                i = static_cast<size_t>(static_cast<bytes>(ff) - p) + 1;
                after_ff = true;
                continue;
            }
            if (p[i] != 0xFF && p[i] != 0x00) {
                code = p[i];
                off += i + 1;
                return true;
            }
            after_ff = p[i] == 0xFF;
            ++i;
        }
        off += n;
    }
    return false;
}

void read_jpeg_frame(bytes sof, image_facts &f) {
    // length(2) precision(1) height(2) width(2) components(1)
    uint16_t height = be16(sof + 3), width = be16(sof + 5);
    f.bit_depth = sof[2];
    f.components = sof[7];
    // A height of 0 is given later by a DNL segment, after the image data.
    if (width && height) {
        f.width = width;
        f.height = height;
    }
}

// The frame header comes after the tables and application segments and
// before the first scan. Embedded colour profiles and metadata end well
// inside this many bytes; a frame header looked for further would make the
// cost grow with the image (a picture without one, or bytes that only look
// like segments, are walked to their end otherwise), so past it the size is
// not told.
constexpr uint64_t k_jpeg_header_limit = uint64_t{2} << 20;

void read_jpeg(header_reader &r, image_facts &f) {
    uint64_t off = 2;
    uint8_t code = 0;
    while (jpeg_next_marker(r, off, k_jpeg_header_limit, code)) {
        if (jpeg_reserved(code))
            return;
        if (jpeg_standalone(code)) {
            if (code == 0xD8 || code == 0xD9)
                return;
            continue;
        }
        bytes seg = r.at(off, 2);
        if (!seg || be16(seg) < 2)
            return;
        if (jpeg_frame(code)) {
            bytes sof = r.at(off, 8);
            if (!sof || be16(sof) < 8)
                return;
            f.progressive = code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE;
            read_jpeg_frame(sof, f);
            return;
        }
        if (code == 0xDA) // image data before any frame header
            return;
        off += be16(seg);
    }
}

// ---- PNG --------------------------------------------------------------------

void read_png(header_reader &r, image_facts &f) {
    // After the signature: length(4) "IHDR" width(4) height(4) depth(1)
    // colour type(1) compression(1) filter(1) interlace(1), CRC-32(4). A
    // header whose checksum fails is refused, as decoders refuse it.
    bytes p = r.at(8, 25);
    if (!p || be32(p) != 13 || std::memcmp(p + 4, "IHDR", 4) != 0 ||
        crc32(0, p + 4, 17) != be32(p + 21))
        return;
    uint32_t width = be32(p + 8), height = be32(p + 12);
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        return;
    static constexpr uint8_t k_samples[7] = {1, 0, 3, 1, 2, 0, 4};
    uint8_t colour = p[17];
    f.width = width;
    f.height = height;
    f.bit_depth = p[16];
    f.components = colour < 7 ? k_samples[colour] : 0;
    f.progressive = p[20] == 1;
}

// ---- GIF --------------------------------------------------------------------

// Passes over the data sub-blocks that start at off; false when they run off
// the end.
bool gif_skip_blocks(header_reader &r, uint64_t &off) {
    for (;;) {
        bytes size = r.at(off, 1);
        if (!size)
            return false;
        off += 1 + *size;
        if (*size == 0)
            return true;
    }
}

// The decoder grows a screen smaller than the first image to hold it, so the
// size is the larger of the two.
void read_gif_image(bytes desc, image_facts &f) {
    uint32_t right = uint32_t{le16(desc)} + le16(desc + 4);
    uint32_t bottom = uint32_t{le16(desc + 2)} + le16(desc + 6);
    f.width = std::max(f.width, right);
    f.height = std::max(f.height, bottom);
    if (!f.has_size())
        f.width = f.height = 0;
}

// Passes over the image whose descriptor (after its 0x2C) is at off: the
// descriptor, its colour table, the LZW code size and the data sub-blocks,
// by their lengths.
bool gif_skip_image(header_reader &r, uint64_t &off, bytes desc) {
    off += 9;
    if (desc[8] & 0x80)
        off += 3u << ((desc[8] & 7) + 1);
    ++off;
    return gif_skip_blocks(r, off);
}

void read_gif(header_reader &r, image_facts &f) {
    // "GIF89a" width(2) height(2) flags(1) background(1) aspect(1)
    bytes p = r.at(6, 7);
    if (!p)
        return;
    f.bit_depth = 8;
    f.components = 3;
    f.width = le16(p);
    f.height = le16(p + 2);
    if (!f.has_size())
        f.width = f.height = 0;
    uint64_t off = 13;
    if (p[4] & 0x80)
        off += 3u << ((p[4] & 7) + 1);
    // Savers write the looping extension into still pictures too, so only a
    // second image makes the picture animated; finding one walks the first
    // image's data by its sub-block lengths.
    bool first_seen = false;
    while (bytes block = r.at(off, 2)) {
        if (block[0] == 0x2C) {
            if (first_seen) {
                f.animated = true;
                return;
            }
            bytes desc = r.at(off + 1, 9);
            if (!desc)
                return;
            read_gif_image(desc, f);
            first_seen = true;
            ++off;
            if (!gif_skip_image(r, off, desc))
                return;
            continue;
        }
        if (block[0] != 0x21)
            return;
        off += 2;
        if (!gif_skip_blocks(r, off))
            return;
    }
}

// ---- WebP -------------------------------------------------------------------

void read_webp(header_reader &r, image_facts &f) {
    // "RIFF" size(4) "WEBP", then the first chunk's name and size and 10 bytes.
    bytes p = r.at(12, 18);
    if (!p)
        return;
    bytes d = p + 8;
    f.bit_depth = 8;
    if (std::memcmp(p, "VP8 ", 4) == 0) {
        // Frame tag(3), a key frame's start code, then 14-bit sizes.
        if ((d[0] & 1) != 0 || d[3] != 0x9D || d[4] != 0x01 || d[5] != 0x2A)
            return;
        f.components = 3;
        f.width = le16(d + 6) & 0x3FFF;
        f.height = le16(d + 8) & 0x3FFF;
    } else if (std::memcmp(p, "VP8L", 4) == 0) {
        // Signature 0x2F, then width-1 and height-1 in 14 bits each, alpha.
        if (d[0] != 0x2F)
            return;
        uint32_t bits = le32(d + 1);
        f.components = (bits >> 28) & 1 ? 4 : 3;
        f.width = (bits & 0x3FFF) + 1;
        f.height = ((bits >> 14) & 0x3FFF) + 1;
    } else if (std::memcmp(p, "VP8X", 4) == 0) {
        // Flags(1), reserved(3), canvas width-1 and height-1 in 24 bits each.
        f.animated = (d[0] & 0x02) != 0;
        f.components = (d[0] & 0x10) ? 4 : 3;
        f.width = le24(d + 4) + 1;
        f.height = le24(d + 7) + 1;
    }
    if (!f.has_size())
        f.width = f.height = 0;
}

// ---- BMP --------------------------------------------------------------------

bool bmp_info_size(uint32_t size) {
    return size == 12 || size == 16 || size == 40 || size == 52 || size == 56 || size == 64 ||
           size == 108 || size == 124;
}

void read_bmp(header_reader &r, image_facts &f) {
    bytes p = r.at(14, 4);
    if (!p)
        return;
    if (le32(p) == 12) { // the OS/2 core header: 16-bit width and height
        if (bytes core = r.at(18, 4)) {
            f.width = le16(core);
            f.height = le16(core + 2);
        }
    } else if (bytes info = r.at(18, 8)) {
        // Signed 32-bit sizes; a negative height is a top-down image.
        int32_t width = static_cast<int32_t>(le32(info));
        int32_t height = static_cast<int32_t>(le32(info + 4));
        if (width > 0 && height != INT32_MIN) {
            f.width = static_cast<uint32_t>(width);
            f.height = static_cast<uint32_t>(height < 0 ? -height : height);
        }
    }
    if (!f.has_size())
        f.width = f.height = 0;
}

// ---- SVG --------------------------------------------------------------------

bool xml_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The length of the piece of prolog (white space, declaration, comment,
// doctype) at the front of s; 0 when none is there or it is not closed.
size_t prolog_item_length(std::string_view s) {
    constexpr size_t npos = std::string_view::npos;
    auto closed_by = [s](size_t from, std::string_view end) -> size_t {
        size_t at = from == npos ? npos : s.find(end, from);
        return at == npos ? 0 : at + end.size();
    };
    if (s.empty())
        return 0;
    if (xml_space(static_cast<unsigned char>(s[0])))
        return 1;
    if (s.starts_with("<?"))
        return closed_by(2, "?>");
    if (s.starts_with("<!--"))
        return closed_by(4, "-->");
    if (!s.starts_with("<!DOCTYPE"))
        return 0;
    size_t subset = s.find('['), close = s.find('>');
    if (subset < close) // an internal subset may hold '>' of its own
        return closed_by(s.find(']', subset), ">");
    return closed_by(0, ">");
}

bool svg_root(std::string_view s) {
    if (s.starts_with("\xEF\xBB\xBF"))
        s.remove_prefix(3);
    while (size_t n = prolog_item_length(s))
        s.remove_prefix(n);
    if (!s.starts_with('<'))
        return false;
    s.remove_prefix(1);
    size_t name_end = s.find_first_of(" \t\r\n/>");
    if (name_end == std::string_view::npos)
        return false;
    std::string_view name = s.substr(0, name_end);
    size_t colon = name.find(':');
    if (colon != std::string_view::npos)
        name.remove_prefix(colon + 1);
    return name == "svg";
}

image_kind sniff(bytes p, size_t n) {
    if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF)
        return image_kind::jpeg;
    if (n >= 8 && std::memcmp(p, "\x89PNG\r\n\x1A\n", 8) == 0)
        return image_kind::png;
    if (n >= 6 && (std::memcmp(p, "GIF87a", 6) == 0 || std::memcmp(p, "GIF89a", 6) == 0))
        return image_kind::gif;
    if (n >= 12 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WEBP", 4) == 0)
        return image_kind::webp;
    if (n >= 18 && p[0] == 'B' && p[1] == 'M' && bmp_info_size(le32(p + 14)))
        return image_kind::bmp;
    return image_kind::unknown;
}

} // namespace

image_facts read_image_facts(byte_source &src) {
    header_reader r(src);
    image_facts f;
    size_t n = 0;
    bytes head = r.up_to(0, 18, n);
    if (!head)
        return f;
    f.kind = sniff(head, n);
    switch (f.kind) {
    case image_kind::jpeg:
        read_jpeg(r, f);
        break;
    case image_kind::png:
        read_png(r, f);
        break;
    case image_kind::gif:
        read_gif(r, f);
        break;
    case image_kind::webp:
        read_webp(r, f);
        break;
    case image_kind::bmp:
        read_bmp(r, f);
        break;
    default: {
        // An SVG root element comes after at most a short prolog.
        bytes text = r.up_to(0, 4096, n);
        if (text && svg_root(std::string_view(reinterpret_cast<const char *>(text), n)))
            f.kind = image_kind::svg;
    }
    }
    return f;
}

image_facts image_facts_of(std::string_view bytes) {
    memory_source src(bytes.data(), bytes.size());
    return read_image_facts(src);
}

const char *image_mime(image_kind kind) {
    switch (kind) {
    case image_kind::jpeg:
        return "image/jpeg";
    case image_kind::png:
        return "image/png";
    case image_kind::gif:
        return "image/gif";
    case image_kind::webp:
        return "image/webp";
    case image_kind::bmp:
        return "image/bmp";
    case image_kind::svg:
        return "image/svg+xml";
    default:
        return nullptr;
    }
}

} // namespace quelvant
