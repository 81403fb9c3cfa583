// SPDX-License-Identifier: MIT
// The part of utf8proc the tool uses (character widths, case folding, the
// catalogue's comparison keys), loaded by the first call that needs it: a
// command that prints JSON of a book or two does not load it.
#ifndef QUELVANT_CLI_UNICODE_H
#define QUELVANT_CLI_UNICODE_H

#include "eb_dl.h"

#include <utf8proc.h>

namespace qcli {

#define CLI_UTF8PROC_FUNCTIONS(X)                                                                  \
    X(utf8proc_charwidth)                                                                          \
    X(utf8proc_category)                                                                           \
    X(utf8proc_iterate)                                                                            \
    X(utf8proc_map)

struct utf8proc_api {
    CLI_UTF8PROC_FUNCTIONS(EB_DL_MEMBER)
};

// utf8proc's functions, the library loaded on the first call; throws
// std::runtime_error when it cannot be.
const utf8proc_api &utf8proc();

} // namespace qcli

#endif
