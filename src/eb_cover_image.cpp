// SPDX-License-Identifier: MIT
#include "eb_cover_image.h"

#include "eb_image.h"

#include <algorithm>

namespace quelvant {

namespace {

// Nearly every image's header lies in its first 32 KiB: read as one range,
// it costs a remote book one request.
constexpr size_t k_header_block = 32 * 1024;
// From a local file (or the inflated start of a member) most headers lie in
// the first kilobytes: a first block of 32 KiB would copy bytes never read.
constexpr size_t k_cheap_first_block = 4 * 1024;
// The most Base64 decodes at one call: the window asks for all its room, and
// an image header needs a few kilobytes.
constexpr size_t k_base64_step = 4 * 1024;

} // namespace

void note_cover_image(record::cover &c, byte_source &src) {
    note_cover_image(c, src, src.cheap_reads() ? k_cheap_first_block : k_header_block);
}

void note_cover_image(record::cover &c, byte_source &src, size_t first) {
    block_source blocks(src, k_header_block, first);
    image_facts f = read_image_facts(blocks);
    const char *mime = image_mime(f.kind);
    if (!mime)
        return;
    c.type = mime;
    if (f.has_size()) {
        c.width = f.width;
        c.height = f.height;
    }
}

base64_source::base64_source(std::string_view text)
    : forward_source(text.size() / 4 * 3 + 3), text_(text) {}

size_t base64_source::produce(char *out, size_t cap) noexcept {
    return decoder_.decode(text_, at_, reinterpret_cast<unsigned char *>(out),
                           std::min(cap, k_base64_step));
}

} // namespace quelvant
