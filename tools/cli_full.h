// SPDX-License-Identifier: MIT
// The full metadata record (ebook_metadata) as the tool shows it: aligned
// fields for people, one value per line, and scan entries for --json.
#ifndef QUELVANT_CLI_FULL_H
#define QUELVANT_CLI_FULL_H

#include "cli_json.h"

#include <optional>
#include <string>
#include <vector>

namespace qcli {

// One field of the readable form: its label and its values, one per line.
struct full_field {
    std::string label;
    std::vector<std::string> values;
};

// The fields of a record worth showing, in the record's order; empty ones
// are left out.
std::vector<full_field> full_fields(const json_value &record);

// The record of path as a scan entry: "path" then the record's members, or
// "path" and "error". nullopt only when memory runs out.
std::optional<std::string> full_entry(const std::string &path);

} // namespace qcli

#endif
