// SPDX-License-Identifier: MIT
// RAR 4 archives of stored (uncompressed) files, written by the project's own
// code, since no Debian library writes RAR: enough for the comic reader's
// fixtures, with a knob that flags the files as encrypted.
#ifndef QUELVANT_GEN_RAR_GEN_H
#define QUELVANT_GEN_RAR_GEN_H

#include <string>
#include <vector>

namespace ebgen {

struct rar_file {
    std::string name;
    std::string data;
    bool encrypted_flag = false; // the file header's password bit (the data stays plain)
};

std::string build_rar4(const std::vector<rar_file> &files);

} // namespace ebgen

#endif
