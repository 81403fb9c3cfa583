// SPDX-License-Identifier: MIT
#include "cli_moves.h"

#include "cli_fs.h"
#include "cli_plan.h"
#include "cli_report.h"
#include "cli_text.h"
#include "cli_undo.h"
#include "cli_walk.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_set>

namespace qcli {

namespace {

// The names of the folders a plan touches, as they will be after each move.
class name_space {
  public:
    name_space(bool ignore_case, bool sources_stay)
        : ignore_case_(ignore_case), sources_stay_(sources_stay) {}

    // A key for path that is equal for two paths the file system takes as one.
    std::string key(const std::string &path) {
        std::string folder = folder_of(path);
        // Looking up the state loads the folder's names on first use, so taken can be asked about
        // a key only after key has produced it.
        folder_state &f = state(folder);
        std::string name = base_name(path);
        // A NUL cannot occur in a path, so folder and name stay apart in the joined key.
        return folder + '\0' + (f.ignore_case ? case_key(name) : name);
    }
    bool taken(const std::string &k) { return names_.count(k) != 0; }
    void move(const std::string &from_key, const std::string &to_key) {
        // A copy leaves its source name taken. For a rename the erase has to come before the
        // insert: in a case-only move both keys are equal, and the other order would lose the
        // name.
        if (!sources_stay_)
            names_.erase(from_key);
        names_.insert(to_key);
    }

  private:
    struct folder_state {
        bool ignore_case;
    };
    folder_state &state(const std::string &folder) {
        auto it = folders_.find(folder);
        if (it != folders_.end())
            return it->second;
        // Each folder is read from disk once; from then on its names change only through move,
        // which plays the plan through without touching any file.
        folder_state &f = folders_[folder];
        f.ignore_case = ignore_case_ || ignores_case(folder);
        for (const std::string &name : names_in(folder))
            names_.insert(folder + '\0' + (f.ignore_case ? case_key(name) : name));
        return f;
    }

    bool ignore_case_;
    bool sources_stay_;
    std::map<std::string, folder_state> folders_;
    std::unordered_set<std::string> names_;
};

} // namespace

move_order order_moves(const std::vector<planned_move> &moves, const order_rules &rules,
                       const char *verb) {
    move_order out;
    name_space names(rules.ignore_case, rules.sources_stay);
    std::vector<std::pair<std::string, std::string>> keys; // from, to
    std::unordered_set<std::string> waiting;
    for (const planned_move &m : moves) {
        keys.emplace_back(names.key(m.from), names.key(m.to));
        // All sources are collected before any move is judged. For copies waiting stays empty, so
        // a taken target is a conflict at once.
        if (!rules.sources_stay)
            waiting.insert(keys.back().first);
    }
    std::vector<size_t> pending(moves.size());
    for (size_t i = 0; i < pending.size(); ++i)
        pending[i] = i;
    auto conflict = [&](size_t i) {
        out.conflicts.push_back(
            {moves[i].from, std::string("not ") + verb + ": " + moves[i].to + " exists"});
    };
    // Each pass takes the moves whose target is free and puts off those whose target is a name
    // still to be vacated. With a and b present and the plan a -> b, b -> c, the first pass puts
    // off a -> b and takes b -> c; the second finds b free and takes a -> b.
    while (!pending.empty()) {
        std::vector<size_t> retry;
        for (size_t i : pending) {
            const auto &[from_key, to_key] = keys[i];
            // With equal keys the name in the way is the file's own, so the move can go ahead,
            // marked case_only for rename_all.
            if (!names.taken(to_key) || to_key == from_key) {
                names.move(from_key, to_key);
                waiting.erase(from_key);
                out.steps.push_back(moves[i]);
                out.steps.back().case_only = to_key == from_key;
            } else if (waiting.count(to_key)) {
                retry.push_back(i);
            } else {
                conflict(i);
                // This file stays, so its name will not come free; moves that want it now become
                // conflicts instead of waiting.
                waiting.erase(from_key);
            }
        }
        // A pass that settled nothing means a cycle, such as a -> b with b -> a, or moves waiting
        // on one. Otherwise pending shrinks with each pass, so the loop ends.
        if (retry.size() == pending.size()) {
            for (size_t i : retry)
                conflict(i);
            break;
        }
        pending = std::move(retry);
    }
    return out;
}

bool report_conflicts(const move_order &order) {
    for (const step_failure &c : order.conflicts)
        report(c.subject, c.message);
    return order.conflicts.empty();
}

std::string arrow_line(const std::string &from, const std::string &to) {
    return printable(from) + " -> " + printable(to) + "\n";
}

namespace {

// The failure of one rename, naming the file that is really missing.
step_failure rename_failure(const planned_move &m, int err) {
    if (err == EEXIST)
        return {m.from, "not renamed: " + m.to + " exists"};
    // ENOENT can mean a missing source or a missing target folder; looking for the source tells
    // which one to name.
    if (err == ENOENT && !path_exists(m.from))
        return {m.from, std::string("not renamed (") + std::strerror(err) + ")"};
    if (err == ENOENT)
        return {dir_of(m.to),
                std::string("not a folder to rename into (") + std::strerror(err) + ")"};
    return {m.from, "cannot rename to " + m.to + " (" + std::strerror(err) + ")"};
}

} // namespace

bool rename_all(const std::vector<planned_move> &steps, undo_log &log) {
    bool ok = true;
    for (const planned_move &m : steps) {
        logged_step step{m.from, m.to, {}, {}, false};
        // Where case is ignored the target name already seems to exist, so the rename goes through
        // a temporary name, chosen now so that the log entry holds it.
        if (m.case_only)
            step.via = temp_name_in(dir_of(m.to));
        // Logging comes first, so an interruption cannot leave a rename without an entry. If the
        // entry cannot be written, the remaining steps are not taken.
        if (log.is_open() && !log.add(step))
            return false;
        kill_point("logged");
        int err = m.case_only ? rename_in_two_steps(m.from, step.via, m.to)
                              : rename_no_replace(m.from.c_str(), m.to.c_str());
        if (err != 0) {
            // The entry was written ahead of the rename, so a failed one needs a second entry
            // saying it was not taken.
            if (log.is_open())
                log.add_not_taken(step);
            step_failure f = rename_failure(m, err);
            report(f.subject, f.message);
            ok = false;
            continue;
        }
        put_out(arrow_line(m.from, m.to));
    }
    return ok;
}

int show_or_take(const move_order &order, bool apply, bool ok, undo_log &log,
                 const step_taker &take) {
    // The call stands before && ok so that it runs even after an earlier failure; the same holds
    // for take and log.close below. Conflicts do not stop the other steps from being taken.
    ok = report_conflicts(order) && ok;
    if (!apply) {
        for (const planned_move &m : order.steps)
            put_out(arrow_line(m.from, m.to));
        return ok ? exit_ok : exit_failed;
    }
    ok = take(order.steps, log) && ok;
    ok = log.close() && ok;
    return ok ? exit_ok : exit_failed;
}

} // namespace qcli
