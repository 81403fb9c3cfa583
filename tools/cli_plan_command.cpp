// SPDX-License-Identifier: MIT
#include "cli_plan_command.h"

#include "cli_report.h"
#include "cli_undo.h"

namespace qcli {

// Runs one command from its arguments to its exit status, calling the hooks of the plan_command in
// a fixed order: check_usage, plan, rules and verb, with take handed on for the steps. Help and
// --undo return before any of them.
int run_plan_command(std::span<char *const> args, const plan_command &c) {
    parsed_args a = parse_args(args, c.options);
    if (a.has("help")) {
        put_out(c.help);
        return exit_ok;
    }
    if (a.has("undo")) {
        if (a.option_count() != 1 || !a.operands().empty())
            throw usage_error("--undo takes only the LOG");
        return run_undo(*a.value("undo"));
    }
    if (a.has("undo-log") && !a.has("apply"))
        throw usage_error("--undo-log needs --apply");
    c.check_usage(a);
    book_source_options o = source_options(a);
    undo_log log;
    // Opened before the books are read, so a log that cannot be created ends the run early.
    if (a.has("undo-log") && !log.open(*a.value("undo-log")))
        return exit_failed;
    scan_result r = read_books(find_sources(a.operands(), o.recursive), o.jobs);
    bool ok = !r.failed;
    std::vector<planned_move> moves = c.plan(a, r, ok);
    move_order order = order_moves(moves, c.rules(a), c.verb(a));
    return show_or_take(
        order, a.has("apply"), ok, log,
        [&](const std::vector<planned_move> &steps, undo_log &l) { return c.take(a, steps, l); });
}

} // namespace qcli
