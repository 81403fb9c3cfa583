// SPDX-License-Identifier: MIT
#include "eb_vips.h"

#include "eb_dl.h"

namespace quelvant {

namespace {

bool start_vips(dl_symbols &symbols, vips_api &api) {
    if (!(true EB_VIPS_FUNCTIONS(EB_DL_FIND)))
        return false;
    if (api.vips_init("quelvant-ebook") != 0) {
        symbols.fail("libvips cannot be started");
        return false;
    }
    // libvips compiles its vector loops at run time with liborc, whose
    // Debian 12 version frees compiled code unsafely when threads make and
    // drop those loops at once: thumbnails made on several threads then
    // corrupted the heap now and then.
    api.vips_vector_set_enabled(0);
    return true;
}

// The soname of Debian's libvips42 (libvips 8.x). The library stays loaded
// for the life of the process: libvips cannot be shut down and loaded again.
dl_library<vips_api> &library() {
    static dl_library<vips_api> vips("libvips.so.42", "libvips", start_vips);
    return vips;
}

} // namespace

const vips_api *load_vips(std::string &why) {
    const vips_api *api = library().load(why);
    // Set on every call: a host that uses libvips itself may have turned the
    // cache back on, and a cached loader keeps a pointer into freed bytes.
    if (api)
        api->vips_cache_set_max(0);
    return api;
}

const vips_api &vips() {
    return library().api();
}

} // namespace quelvant
