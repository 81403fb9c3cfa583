// SPDX-License-Identifier: MIT
#include "cli_unicode.h"

#include <stdexcept>
#include <string>

namespace qcli {

namespace {

bool find_functions(quelvant::dl_symbols &symbols, utf8proc_api &api) {
    return true CLI_UTF8PROC_FUNCTIONS(EB_DL_FIND);
}

const utf8proc_api &load() {
    // The soname of Debian's libutf8proc2.
    static quelvant::dl_library<utf8proc_api> library("libutf8proc.so.2", "libutf8proc",
                                                      find_functions);
    std::string why;
    const utf8proc_api *api = library.load(why);
    if (!api)
        throw std::runtime_error(why);
    return *api;
}

} // namespace

const utf8proc_api &utf8proc() {
    // Asked for once per character of a table: after the first call, the
    // check of a static's guard alone.
    static const utf8proc_api &api = load();
    return api;
}

} // namespace qcli
