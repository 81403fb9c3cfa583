// SPDX-License-Identifier: MIT
// Archives written by libarchive, the second writer beside the project's own
// ZIP writer: ZIP (optionally with the traditional password encryption), 7z
// and tar, for the comic and zipped-book readers.
#ifndef QUELVANT_GEN_ARCHIVE_GEN_H
#define QUELVANT_GEN_ARCHIVE_GEN_H

#include <string>
#include <utility>
#include <vector>

namespace ebgen {

enum class archive_kind { zip, seven_zip, tar };

struct archive_file {
    std::string name;
    std::string data;
};

// The files in order, written by libarchive; empty when libarchive fails. A
// non-empty password encrypts a ZIP archive's members (ignored for the
// others, which libarchive cannot encrypt).
std::string libarchive_archive(archive_kind kind, const std::vector<archive_file> &files,
                               const std::string &password = "");

} // namespace ebgen

#endif
