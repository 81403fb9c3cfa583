// SPDX-License-Identifier: MIT
// The run that rename and organize share: options, the books read, a plan
// of moves, then the dry run or --apply, or --undo of a log.
#ifndef QUELVANT_CLI_PLAN_COMMAND_H
#define QUELVANT_CLI_PLAN_COMMAND_H

#include "cli_args.h"
#include "cli_moves.h"
#include "cli_source.h"

#include <functional>
#include <span>
#include <vector>

namespace qcli {

// What tells the commands apart.
struct plan_command {
    const char *help;
    std::span<const option_def> options;
    // Usage checks beyond those of --undo, --undo-log and --apply; the
    // templates are checked here, before anything is read.
    std::function<void(const parsed_args &)> check_usage;
    std::function<std::vector<planned_move>(const parsed_args &, const scan_result &, bool &ok)>
        plan;
    std::function<order_rules(const parsed_args &)> rules;
    std::function<const char *(const parsed_args &)> verb; // "renamed", "moved", ...
    std::function<bool(const parsed_args &, const std::vector<planned_move> &, undo_log &)> take;
};

int run_plan_command(std::span<char *const> args, const plan_command &c);

} // namespace qcli

#endif
