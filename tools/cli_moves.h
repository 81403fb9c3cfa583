// SPDX-License-Identifier: MIT
// Carrying out a plan of moves without replacing any file, and knowing
// beforehand exactly what that will do: the order is worked out on the
// names the file system holds now, and the dry run shows that same order.
#ifndef QUELVANT_CLI_MOVES_H
#define QUELVANT_CLI_MOVES_H

#include "cli_transfer.h"

#include <functional>
#include <string>
#include <vector>

namespace qcli {

class undo_log;

struct planned_move {
    std::string from;
    std::string to;
    bool case_only = false; // the same name but for letter case, where case is ignored
};

struct move_order {
    std::vector<planned_move> steps;     // in the order to take them
    std::vector<step_failure> conflicts; // moves that cannot be made, and why
};

// The moves in an order that goes through: one whose target is the present
// name of a book that moves on waits until that book has moved, so names can
// shift along a chain. A move whose target is taken by a file that stays (not
// part of the plan, or a cycle of names) is a conflict. rules.ignore_case makes
// every folder compare names as FAT does; folders that do so anyway are
// found out on their own. verb ("renamed", "moved") words the conflicts.
struct order_rules {
    bool ignore_case = false;
    bool sources_stay = false; // copies: a source keeps its name
};
move_order order_moves(const std::vector<planned_move> &moves, const order_rules &rules,
                       const char *verb);

// Reports the conflicts; true when there were none.
bool report_conflicts(const move_order &order);

// "FROM -> TO\n", printable.
std::string arrow_line(const std::string &from, const std::string &to);

// Renames within the file system, each logged before it is taken and printed
// once done; failures are reported. true when every one was done.
bool rename_all(const std::vector<planned_move> &steps, undo_log &log);

using step_taker = std::function<bool(const std::vector<planned_move> &steps, undo_log &log)>;

// The end of rename and organize: conflicts reported, then the steps shown
// (a dry run) or taken; the exit status. ok is false when something failed
// before.
int show_or_take(const move_order &order, bool apply, bool ok, undo_log &log,
                 const step_taker &take);

} // namespace qcli

#endif
