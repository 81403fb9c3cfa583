// SPDX-License-Identifier: MIT
#include "eb_cover_image.h"

#include "eb_image.h"

namespace quelvant {

void note_cover_image(record::cover &c, byte_source &src) {
    image_facts f = read_image_facts(src);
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
    return decoder_.decode(text_, at_, reinterpret_cast<unsigned char *>(out), cap);
}

} // namespace quelvant
