// SPDX-License-Identifier: MIT
// Reading many books on several threads, with a progress bar on a terminal.
#ifndef QUELVANT_CLI_POOL_H
#define QUELVANT_CLI_POOL_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qcli {

constexpr unsigned max_jobs = 1024;

// The cores this process may run on (taskset and container limits included).
unsigned default_jobs();

// The terminal's width in columns, or 0 when fd is not a terminal.
unsigned terminal_columns(int fd);

// The scan entry of one path, nullopt only when memory ran out.
std::optional<std::string> read_entry(const std::string &path);

// What one book gives: its entry text, nullopt when memory ran out.
using entry_reader = std::optional<std::string> (*)(const std::string &path);

// The entry of every path (read_entry's scan entry unless told otherwise),
// in the order of paths, read on up to jobs threads. An entry is nullopt
// only when the library ran out of memory for it.
std::vector<std::optional<std::string>> read_entries(const std::vector<std::string> &paths,
                                                     unsigned jobs, entry_reader read = read_entry);

// Where stream_entries takes its paths from; nullopt when there are no more.
// Called by one thread at a time.
using path_source = std::function<std::optional<std::string>()>;
using entry_sink = std::function<void(const std::string &path, std::optional<std::string> entry)>;

// Hands the scan entry of every path to sink, on the calling thread, as the
// books are read on up to jobs threads: in the order of the paths when
// in_order, else as they complete. At most a few entries per thread are held
// at a time, so memory does not grow with the number of books.
void stream_entries(const path_source &next_path, unsigned jobs, bool in_order,
                    const entry_sink &sink);

} // namespace qcli

#endif
