// SPDX-License-Identifier: MIT
// Book files on disk: opening one under the size ceiling, loading it whole,
// and writing a cover image out.
#ifndef QUELVANT_EB_FILE_H
#define QUELVANT_EB_FILE_H

#include "eb_source.h"
#include "eb_support.h"

#include <cstddef>

namespace quelvant {

// An open book file whose size has been checked against EB_MAX_FILE_SIZE.
struct book_file {
    unique_fd fd;
    size_t size = 0;
};

// Opens path for reading. False with the slot set ("cannot open file",
// "cannot seek", "cannot stat", "file too large").
bool open_book(const char *path, book_file &out);

// n uninitialised bytes in a C allocation that starts on a cache line: the
// kernel copies a file's bytes into such a buffer faster. Throws bad_alloc.
c_str read_buffer(size_t n);

// The whole of src in a C allocation (from read_buffer) with a NUL after its
// bytes; null with the slot set ("short read: <name>"). Throws bad_alloc.
c_str load_whole(byte_source &src, const char *name);

// Writes the n bytes to out_path, replacing the file. 0, or -1 with the slot
// set ("cannot write cover", "short write cover").
int write_cover(const char *out_path, const unsigned char *bytes, size_t n);

} // namespace quelvant

#endif
