// SPDX-License-Identifier: MIT
// The part of libarchive that the RAR, 7z and tar comic reader uses, loaded
// on the first such comic. The library does not link libarchive: a host that
// reads no such comic does not load it and the compression libraries it
// pulls in (some ten shared objects, at every process start).
#ifndef QUELVANT_EB_LIBARCHIVE_H
#define QUELVANT_EB_LIBARCHIVE_H

#include "eb_dl.h"

#include <archive.h>
#include <archive_entry.h>
#include <string>

namespace quelvant {

// Every function used, by its own name and type.
#define EB_ARCHIVE_FUNCTIONS(X)                                                                    \
    X(archive_read_new)                                                                            \
    X(archive_read_free)                                                                           \
    X(archive_read_support_format_rar)                                                             \
    X(archive_read_support_format_rar5)                                                            \
    X(archive_read_support_format_7zip)                                                            \
    X(archive_read_support_format_tar)                                                             \
    X(archive_read_support_format_zip)                                                             \
    X(archive_read_set_callback_data)                                                              \
    X(archive_read_set_read_callback)                                                              \
    X(archive_read_set_seek_callback)                                                              \
    X(archive_read_set_skip_callback)                                                              \
    X(archive_read_open1)                                                                          \
    X(archive_read_next_header)                                                                    \
    X(archive_read_data)                                                                           \
    X(archive_read_has_encrypted_entries)                                                          \
    X(archive_error_string)                                                                        \
    X(archive_set_error)                                                                           \
    X(archive_format)                                                                              \
    X(archive_entry_pathname)                                                                      \
    X(archive_entry_pathname_utf8)                                                                 \
    X(archive_entry_size)                                                                          \
    X(archive_entry_filetype)                                                                      \
    X(archive_entry_is_encrypted)

struct archive_api {
    EB_ARCHIVE_FUNCTIONS(EB_DL_MEMBER)
};

// libarchive loaded (once, whichever thread comes first); nullptr when it
// cannot be, with the reason in why.
const archive_api *load_libarchive(std::string &why);

// The functions that load_libarchive loaded; only after it succeeded.
const archive_api &libarchive();

} // namespace quelvant

#endif
