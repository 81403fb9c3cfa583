// SPDX-License-Identifier: MIT
#include "eb_libarchive.h"

namespace quelvant {

namespace {

bool find_functions(dl_symbols &symbols, archive_api &api) {
    return true EB_ARCHIVE_FUNCTIONS(EB_DL_FIND);
}

// The soname of Debian's libarchive13 (libarchive 3.x).
dl_library<archive_api> &library() {
    static dl_library<archive_api> archive("libarchive.so.13", "libarchive", find_functions);
    return archive;
}

} // namespace

const archive_api *load_libarchive(std::string &why) {
    return library().load(why);
}

const archive_api &libarchive() {
    return library().api();
}

} // namespace quelvant
