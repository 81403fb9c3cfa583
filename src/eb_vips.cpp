// SPDX-License-Identifier: MIT
#include "eb_vips.h"

#include <dlfcn.h>
#include <mutex>

namespace quelvant {

namespace {

// The soname of Debian's libvips42 (libvips 8.x). The library stays loaded
// for the life of the process: libvips cannot be shut down and loaded again.
constexpr const char *k_soname = "libvips.so.42";

struct loaded_vips {
    vips_api api{};
    bool ready = false;
    std::string why;
};

bool find_functions(void *handle, vips_api &api, std::string &why) {
#define EB_VIPS_FIND(name)                                                                         \
    api.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                        \
    if (!api.name) {                                                                               \
        why = std::string("libvips lacks ") + #name;                                               \
        return false;                                                                              \
    }
    EB_VIPS_FUNCTIONS(EB_VIPS_FIND)
#undef EB_VIPS_FIND
    return true;
}

void load(loaded_vips &v) {
    void *handle = ::dlopen(k_soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *error = ::dlerror();
        v.why = std::string("libvips cannot be loaded: ") + (error ? error : k_soname);
        return;
    }
    if (!find_functions(handle, v.api, v.why))
        return;
    if (v.api.vips_init("quelvant-ebook") != 0) {
        v.why = "libvips cannot be started";
        return;
    }
    v.ready = true;
}

loaded_vips &state() {
    static loaded_vips v;
    return v;
}

} // namespace

const vips_api *load_vips(std::string &why) {
    static std::once_flag once;
    std::call_once(once, [] { load(state()); });
    loaded_vips &v = state();
    if (!v.ready) {
        why = v.why;
        return nullptr;
    }
    // Set on every call: a host that uses libvips itself may have turned the
    // cache back on, and a cached loader keeps a pointer into freed bytes.
    v.api.vips_cache_set_max(0);
    return &v.api;
}

const vips_api &vips() {
    return state().api;
}

} // namespace quelvant
