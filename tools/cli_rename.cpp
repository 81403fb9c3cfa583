// SPDX-License-Identifier: MIT
// quelvant-ebook rename: tidy names for books, shown, applied or undone.
#include "cli_args.h"
#include "cli_commands.h"
#include "cli_moves.h"
#include "cli_plan.h"
#include "cli_plan_command.h"
#include "cli_report.h"
#include "cli_source.h"
#include "cli_template.h"
#include "cli_undo.h"
#include "cli_walk.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace qcli {

namespace {

// Describes the rename command to run_plan_command as a set of options and callbacks: the usage
// check, the making of the moves, the rules for ordering them, the word for a finished move and
// the function that performs it. rename_moves only computes names, by giving each scanned book a
// stem from the template and letting moves_to_targets settle the targets. The one callback here
// that renames files is the last, which hands the steps and the undo log to rename_all.
constexpr const char *rename_help =
    "Usage: quelvant-ebook rename [-r] [-j N] [-t TEMPLATE] [--portable] [--apply]\n"
    "                             [--undo-log LOG] DIR|FILE...\n"
    "       quelvant-ebook rename --undo LOG\n"
    "Shows, as \"FROM -> TO\" lines, the tidy names the books would get (only the\n"
    "books whose name changes), in the order --apply takes them; --apply renames\n"
    "them. Books stay in their directory. A DIR is read like scan reads it.\n"
    "\n"
    "  -r, --recursive   walk subdirectories too\n"
    "  -j, --jobs N      read books on N threads (default: one per core)\n"
    "  -t, --template T  the name template (default:\n"
    "                    \"{author} - {series} #{idx} - {title}\"); placeholders\n"
    "                    {title} {author} {series} {series_index} {idx}; an\n"
    "                    unknown one or an unmatched brace is a usage error\n"
    "      --portable    names valid on FAT, exFAT and NTFS too (no :*?\"<>|\\,\n"
    "                    no trailing dot or blank), compared without regard to\n"
    "                    letter case (done anyway on such file systems)\n"
    "      --apply       perform the renames\n"
    "      --undo-log LOG  with --apply, write each rename to the new file LOG\n"
    "                    (JSON) before it is made, for --undo\n"
    "      --undo LOG    rename the files of LOG back, last first\n"
    "  -h, --help        show this help\n"
    "\n"
    "Names are numbered when they collide: \"X.epub\", \"X (2).epub\", ... A book\n"
    "that already bears its name, or a numbered form of it, keeps it, so a second\n"
    "run proposes nothing. Nothing is ever overwritten: a rename whose target is\n"
    "taken by a file outside the plan (or by a cycle of names) is reported as a\n"
    "conflict, in the dry run too, and the others go on. Books with DRM, books with\n"
    "neither title nor author, and books that cannot be read are left alone and\n"
    "reported.\n"
    "\n"
    "Exit status: 0 when every proposed rename was done (or, without --apply,\n"
    "can be done; books left alone by choice are no failure); 1 when a rename\n"
    "failed or would fail, or a book could not be read; 2 for a usage error.\n";

// A template is checked only when one was given; without it rename_moves passes a null pattern
// instead.
void check_rename_usage(const parsed_args &a) {
    if (a.operands().empty())
        throw usage_error("rename needs at least one DIR or FILE");
    if (std::optional<std::string> t = a.value("template"))
        check_name_template(*t);
}

// The renames of the books found: each book's target in its own directory.
std::vector<planned_move> rename_moves(const parsed_args &a, const scan_result &r, bool &ok) {
    std::optional<std::string> t = a.value("template");
    // Points into t, which must therefore live as long as the loop below uses the pattern.
    const char *pattern = t ? t->c_str() : nullptr;
    std::vector<plan_book> books;
    for (const plannable &p : plannable_books(r, ok)) {
        // paths and entries run in parallel, so p.index picks the same book from both.
        const std::string &path = r.paths[p.index];
        std::string ext;
        // Gives the stem as its result and the extension through ext. A book without a stem clears
        // ok and is skipped, while the others still get their names.
        std::optional<std::string> stem = template_stem(path, r.entries[p.index], pattern, ext);
        if (!stem) {
            ok = false;
            continue;
        }
        // The target folder is the book's present one, so a rename never moves a book to another
        // directory.
        books.push_back({path, folder_of(path), std::move(*stem), std::move(ext)});
    }
    // The portable choice given here must be the same as in order_rules below, or names would be
    // made under one rule and ordered under another.
    return moves_to_targets(books, {a.has("portable"), false});
}

} // namespace

int run_rename(std::span<char *const> args) {
    static constexpr std::array<option_def, 8> defs{{{'r', "recursive", false},
                                                     {'j', "jobs", true},
                                                     {'t', "template", true},
                                                     {'\0', "portable", false},
                                                     {'\0', "apply", false},
                                                     {'\0', "undo-log", true},
                                                     {'\0', "undo", true},
                                                     {'h', "help", false}}};
    // The members are given by position and must follow the order in which plan_command declares
    // them. The callbacks capture nothing and read the options from the parsed_args they are
    // handed, because the arguments are not yet parsed when c is built.
    plan_command c{
        rename_help,
        defs,
        check_rename_usage,
        rename_moves,
        [](const parsed_args &a) {
            return order_rules{a.has("portable"), false};
        },
        [](const parsed_args &) { return "renamed"; },
        [](const parsed_args &, const std::vector<planned_move> &steps, undo_log &log) {
            // The steps are passed on in the order they come. That order matters when a target is
            // another book's present name: with A to B and B to C, B has to move first.
            return rename_all(steps, log);
        },
    };
    return run_plan_command(args, c);
}

} // namespace qcli
