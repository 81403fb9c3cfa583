// SPDX-License-Identifier: MIT
// File names as the rename plan forms them: stem and extension, numbered
// forms for names that collide, and names valid on every file system.
#ifndef QUELVANT_CLI_NAMES_H
#define QUELVANT_CLI_NAMES_H

#include <optional>
#include <string>
#include <string_view>

namespace qcli {

// The longest name the plan builds, in bytes, numbered forms included.
constexpr size_t max_stem_bytes = 180;

struct name_parts {
    std::string_view stem;
    std::string_view ext; // with its '.', or empty
};

// Splits a file name at its last '.', unless that is its first byte (the
// plan's rule: ".hidden" has no extension, "b.tar.gz" has ".gz"); a zipped
// FB2 book keeps both parts (".fb2.zip"), which name its format together.
name_parts split_name(std::string_view name);

// stem for n == 1, otherwise "stem (n)", the stem cut at a character so that
// the whole stays within max_stem_bytes.
std::string numbered(std::string_view stem, unsigned n);

// n when base is numbered(stem, n) for some n, else nullopt.
std::optional<unsigned> number_of(std::string_view base, std::string_view stem);

// name made valid on FAT, exFAT and NTFS: each of : * ? " < > | \ and
// control characters becomes '_', trailing dots and blanks go, and the name
// stays under 255 bytes.
std::string portable_name(std::string_view name);

} // namespace qcli

#endif
