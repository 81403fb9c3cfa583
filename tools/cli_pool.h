// SPDX-License-Identifier: MIT
// Reading many books on several threads, with a progress bar on a terminal.
#ifndef QUELVANT_CLI_POOL_H
#define QUELVANT_CLI_POOL_H

#include <optional>
#include <string>
#include <vector>

namespace qcli {

constexpr unsigned max_jobs = 1024;

// The cores this process may run on (taskset and container limits included).
unsigned default_jobs();

// The terminal's width in columns, or 0 when fd is not a terminal.
unsigned terminal_columns(int fd);

// The scan entry of every path (eb_scan_entry), in the order of paths,
// read on up to jobs threads. An entry is nullopt only when the library ran
// out of memory for it.
std::vector<std::optional<std::string>> read_entries(const std::vector<std::string> &paths,
                                                     unsigned jobs);

} // namespace qcli

#endif
