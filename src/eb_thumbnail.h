// SPDX-License-Identifier: MIT
// Scaled copies of cover images, made with libvips.
#ifndef QUELVANT_EB_THUMBNAIL_H
#define QUELVANT_EB_THUMBNAIL_H

#include "eb_support.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quelvant {

enum class thumb_format { png, jpeg, webp };

// The largest side a thumbnail may be asked for, and the most pixels an image
// may claim in its header to be decoded at all.
constexpr int k_max_thumbnail_px = 4096;
constexpr uint64_t k_max_decoded_pixels = 100'000'000;

// The checks that open a thumbnail entry point: *len zeroed (when len is not
// NULL), "NULL argument" unless `inputs` (the caller's own pointers are set)
// and len is given, then the size and the type name ("png", "jpeg" or "jpg",
// "webp"; NULL is "png"). False with the slot set.
bool thumbnail_request(bool inputs, size_t *len, int max_px, const char *type,
                       thumb_format &format);

struct thumbnail {
    c_ptr<unsigned char> data; // from the C allocator; null on failure
    size_t len = 0;
    std::string reason; // why it failed, for "cannot decode cover image"
};

// The image scaled to fit in max_px x max_px (aspect kept, never enlarged),
// encoded in `format`. Only JPEG, PNG, GIF (its first frame) and WebP are
// decoded, each by its own libvips loader, and only after the header shows
// at most k_max_decoded_pixels; a JPEG or WebP is decoded already shrunk.
// The bytes are read in place and must outlive the call. max_px must be in
// 1..k_max_thumbnail_px. May throw bad_alloc.
thumbnail make_thumbnail(std::string_view image, int max_px, thumb_format format);

} // namespace quelvant

#endif
