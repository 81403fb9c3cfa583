// SPDX-License-Identifier: MIT
// The part of libvips that thumbnails use, loaded on the first thumbnail.
// The library does not link libvips: a host that never asks for a thumbnail
// does not pay for loading it and its hundred dependencies (some 20 MB of
// memory and tens of milliseconds at every process start).
#ifndef QUELVANT_EB_VIPS_H
#define QUELVANT_EB_VIPS_H

#include "eb_dl.h"

#include <string>
#include <vips/vips.h>
// After vips.h, on which it builds: vips_vector_set_enabled.
#include <vips/vector.h>

namespace quelvant {

// Every function used, by its own name and type.
#define EB_VIPS_FUNCTIONS(X)                                                                       \
    X(vips_init)                                                                                   \
    X(vips_cache_set_max)                                                                          \
    X(vips_vector_set_enabled)                                                                     \
    X(vips_error_buffer_copy)                                                                      \
    X(vips_error_clear)                                                                            \
    X(g_free)                                                                                      \
    X(g_object_unref)                                                                              \
    X(vips_jpegload_buffer)                                                                        \
    X(vips_webpload_buffer)                                                                        \
    X(vips_pngload_buffer)                                                                         \
    X(vips_gifload_buffer)                                                                         \
    X(vips_image_get_width)                                                                        \
    X(vips_image_get_height)                                                                       \
    X(vips_image_hasalpha)                                                                         \
    X(vips_thumbnail_image)                                                                        \
    X(vips_array_double_newv)                                                                      \
    X(vips_area_unref)                                                                             \
    X(vips_flatten)                                                                                \
    X(vips_pngsave_buffer)                                                                         \
    X(vips_jpegsave_buffer)                                                                        \
    X(vips_webpsave_buffer)

struct vips_api {
    EB_VIPS_FUNCTIONS(EB_DL_MEMBER)
};

// libvips loaded and started (once, whichever thread comes first), with its
// operation cache off; nullptr when it cannot be, with the reason in why.
const vips_api *load_vips(std::string &why);

// The functions that load_vips loaded; only after it succeeded.
const vips_api &vips();

} // namespace quelvant

#endif
