// SPDX-License-Identifier: MIT
// The tool's commands: each takes the words after its name and returns the
// exit status (usage mistakes are thrown as usage_error).
#ifndef QUELVANT_CLI_COMMANDS_H
#define QUELVANT_CLI_COMMANDS_H

#include <span>

namespace qcli {

int run_info(std::span<char *const> args);
int run_cover(std::span<char *const> args);
int run_thumbnail(std::span<char *const> args);
int run_scan(std::span<char *const> args);
int run_rename(std::span<char *const> args);
int run_organize(std::span<char *const> args);
int run_index(std::span<char *const> args);
int run_dupes(std::span<char *const> args);
int run_query(std::span<char *const> args);

} // namespace qcli

#endif
