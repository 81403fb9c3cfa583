// SPDX-License-Identifier: MIT
// Thumbnails through libvips (loaded on first use, see eb_vips.h). The
// loader is chosen from the image's own header, never by libvips's sniffing,
// so no loader beyond the four named here ever sees a book's bytes.
// libvips's operation cache is kept off: it would hold the loaded images
// (and pointers into the caller's bytes) past the call.
#include "eb_thumbnail.h"

#include "eb_image.h"
#include "eb_vips.h"

#include <cstring>

namespace quelvant {

namespace {

struct image_unref {
    void operator()(VipsImage *image) const noexcept { vips().g_object_unref(image); }
};
using image_ptr = std::unique_ptr<VipsImage, image_unref>;

// libvips's message for the failure just seen, its first line only. The
// message buffer is the process's; reading it also empties it.
std::string vips_reason() {
    char *text = vips().vips_error_buffer_copy();
    std::string reason = text ? text : "";
    vips().g_free(text);
    reason = reason.substr(0, reason.find('\n'));
    return reason.empty() ? "the image could not be decoded" : reason;
}

// The loader's block shrink (1, 2, 4 or 8) for a JPEG or WebP: as much as
// leaves a factor of two to the final resize, whose filter is better.
int load_shrink(const image_facts &f, int max_px) {
    double factor = static_cast<double>(std::max(f.width, f.height)) / max_px;
    for (int shrink : {8, 4, 2})
        if (factor >= 2.0 * shrink)
            return shrink;
    return 1;
}

// Loads the header and sets up the lazy decode; NULL with libvips's message.
VipsImage *load(std::string_view bytes, image_kind kind, int shrink) {
    void *buf = const_cast<char *>(bytes.data()); // the loaders only read it
    size_t len = bytes.size();
    VipsImage *out = nullptr;
    const VipsAccess seq = VIPS_ACCESS_SEQUENTIAL;
    const VipsFailOn fail = VIPS_FAIL_ON_ERROR;
    int rc = -1;
    switch (kind) {
    case image_kind::jpeg:
        rc = vips().vips_jpegload_buffer(buf, len, &out, "shrink", shrink, "access", seq, "fail_on",
                                         fail, nullptr);
        break;
    case image_kind::webp:
        rc = vips().vips_webpload_buffer(buf, len, &out, "scale", 1.0 / shrink, "access", seq,
                                         "fail_on", fail, nullptr);
        break;
    case image_kind::png:
        rc = vips().vips_pngload_buffer(buf, len, &out, "access", seq, "fail_on", fail, nullptr);
        break;
    case image_kind::gif:
        rc = vips().vips_gifload_buffer(buf, len, &out, "access", seq, "fail_on", fail, nullptr);
        break;
    default:
        break;
    }
    return rc == 0 ? out : nullptr;
}

// Why the image is not decoded at all, or "" when it may be.
std::string refusal(const image_facts &f) {
    switch (f.kind) {
    case image_kind::jpeg:
    case image_kind::png:
    case image_kind::gif:
    case image_kind::webp:
        break;
    case image_kind::unknown:
        return "not an image of a known type";
    default:
        return std::string(image_mime(f.kind)) + " images are not decoded";
    }
    if (!f.has_size())
        return "unreadable image header";
    if (f.pixels() > k_max_decoded_pixels)
        return "image of " + std::to_string(f.width) + " x " + std::to_string(f.height) +
               " pixels is over the limit of 100 megapixels";
    return "";
}

// A JPEG has no alpha channel: transparent parts go white, not black.
image_ptr without_alpha(image_ptr image) {
    if (!vips().vips_image_hasalpha(image.get()))
        return image;
    VipsImage *out = nullptr;
    VipsArrayDouble *white = vips().vips_array_double_newv(1, 255.0);
    int rc = vips().vips_flatten(image.get(), &out, "background", white, nullptr);
    vips().vips_area_unref(VIPS_AREA(white));
    return image_ptr(rc == 0 ? out : nullptr);
}

// The encoded image in a C allocation; false with libvips's message.
bool encode(VipsImage *image, thumb_format format, thumbnail &out) {
    void *buf = nullptr;
    size_t len = 0;
    int rc = -1;
    switch (format) {
    case thumb_format::png:
        rc = vips().vips_pngsave_buffer(image, &buf, &len, "strip", TRUE, nullptr);
        break;
    case thumb_format::jpeg:
        rc = vips().vips_jpegsave_buffer(image, &buf, &len, "Q", 85, "strip", TRUE, nullptr);
        break;
    case thumb_format::webp:
        rc = vips().vips_webpsave_buffer(image, &buf, &len, "Q", 80, "strip", TRUE, nullptr);
        break;
    }
    if (rc != 0)
        return false;
    // libvips allocates with GLib; the caller frees with the C allocator.
    out.data.reset(static_cast<unsigned char *>(std::malloc(len ? len : 1)));
    if (out.data && len)
        std::memcpy(out.data.get(), buf, len);
    vips().g_free(buf);
    if (!out.data)
        throw std::bad_alloc();
    out.len = len;
    return true;
}

// Loads, scales and encodes; false with libvips's message.
bool scale_and_encode(std::string_view bytes, const image_facts &f, int max_px, thumb_format format,
                      thumbnail &out) {
    int shrink =
        f.kind == image_kind::jpeg || f.kind == image_kind::webp ? load_shrink(f, max_px) : 1;
    image_ptr loaded(load(bytes, f.kind, shrink));
    if (!loaded)
        return false;
    // The decoder's own size, where it was not asked to shrink: a GIF screen
    // grows to hold a larger first image.
    if (shrink == 1 && uint64_t(vips().vips_image_get_width(loaded.get())) *
                               uint64_t(vips().vips_image_get_height(loaded.get())) >
                           k_max_decoded_pixels) {
        out.reason = "image is over the limit of 100 megapixels";
        return false;
    }
    VipsImage *scaled = nullptr;
    if (vips().vips_thumbnail_image(loaded.get(), &scaled, max_px, "height", max_px, "size",
                                    VIPS_SIZE_DOWN, nullptr) != 0)
        return false;
    image_ptr result(scaled);
    if (format == thumb_format::jpeg && !(result = without_alpha(std::move(result))))
        return false;
    return encode(result.get(), format, out);
}

} // namespace

bool thumbnail_request(bool inputs, size_t *len, int max_px, const char *type,
                       thumb_format &format) {
    if (len)
        *len = 0;
    if (!inputs || !len) {
        eb_set_error("NULL argument");
        return false;
    }
    if (!type || std::strcmp(type, "png") == 0) {
        format = thumb_format::png;
    } else if (std::strcmp(type, "jpeg") == 0 || std::strcmp(type, "jpg") == 0) {
        format = thumb_format::jpeg;
    } else if (std::strcmp(type, "webp") == 0) {
        format = thumb_format::webp;
    } else {
        eb_set_error("unsupported thumbnail type: %s", type);
        return false;
    }
    if (max_px < 1 || max_px > k_max_thumbnail_px) {
        eb_set_error("thumbnail size out of range: %d (1 to %d)", max_px, k_max_thumbnail_px);
        return false;
    }
    return true;
}

thumbnail make_thumbnail(std::string_view image, int max_px, thumb_format format) {
    thumbnail out;
    image_facts f = image_facts_of(image);
    out.reason = refusal(f);
    if (!out.reason.empty())
        return out;
    if (!load_vips(out.reason))
        return out;
    // A decoder may leave a message behind even when libvips goes on with
    // what it could decode; it must not become the reason of this call.
    vips().vips_error_clear();
    if (!scale_and_encode(image, f, max_px, format, out)) {
        if (out.reason.empty())
            out.reason = vips_reason();
        out.data.reset();
        out.len = 0;
    }
    return out;
}

} // namespace quelvant
