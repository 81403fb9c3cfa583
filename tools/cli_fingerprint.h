// SPDX-License-Identifier: MIT
// Content fingerprints of a book file: the SHA-256 of its bytes, and the
// partial MD5 by which KOReader recognises a book in its statistics and
// progress sync (MD5 over 1 KiB samples at offsets 0 and 1024 << 2i for
// i = 0..10, each cut at the end of the file).
#ifndef QUELVANT_CLI_FINGERPRINT_H
#define QUELVANT_CLI_FINGERPRINT_H

#include <optional>
#include <string>
#include <sys/stat.h>

namespace qcli {

struct file_fingerprint {
    std::string sha256;      // 64 lower-case hex digits
    std::string partial_md5; // 32 lower-case hex digits
    struct stat st {};       // the status of the file that was read
};

// Reads the file once, in large pieces, for both digests; nullopt with the
// reason in error when it cannot be opened or read.
std::optional<file_fingerprint> fingerprint_file(const std::string &path, std::string &error);

} // namespace qcli

#endif
