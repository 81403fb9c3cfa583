// SPDX-License-Identifier: MIT
// Where each book goes: the books a plan may touch, the names a template
// gives them, and their target paths numbered so that running the plan again
// proposes nothing.
#ifndef QUELVANT_CLI_PLAN_H
#define QUELVANT_CLI_PLAN_H

#include "cli_book.h"
#include "cli_moves.h"
#include "cli_source.h"

#include <optional>
#include <string>
#include <vector>

namespace qcli {

// Why a book gets no place in a plan (empty when it can have one). A book that
// could not be read counts as a failure; one with DRM or without a title and
// an author is left alone by choice (its present name is likely the better
// one), which is reported but no failure.
struct plan_exclusion {
    std::string reason;
    bool failure = false;
};

plan_exclusion exclusion_of(const std::string &entry_json, const book_view &b);

// The positions in r of the books a plan may take, their views beside; the
// others are reported. ok turns false when one of them is a failure.
struct plannable {
    size_t index;
    book_view view;
};
std::vector<plannable> plannable_books(const scan_result &r, bool &ok);

// The name (without extension) that a name template gives the book of a
// scan entry, by the library's plan of that book alone; ext receives the
// extension the plan puts back. nullopt with the failure reported.
std::optional<std::string> template_stem(const std::string &path, const std::string &entry_json,
                                         const char *pattern, std::string &ext);

struct plan_book {
    std::string path;   // where it is
    std::string folder; // the folder it goes to: "" or a path ending in '/'
    std::string stem;   // its name from the template, without number and extension
    std::string ext;
};

struct target_rules {
    bool portable = false; // names valid on FAT and NTFS, letter case ignored
    // Names already on disk that are not part of the plan: numbered past
    // (true) or left to be reported as taken when the plan is carried out.
    bool number_past_existing = false;
    // Copies: a book whose bytes are already there under one of its names
    // (a copy made before) needs no step.
    bool copies_stay_made = false;
};

// The target path of every book, in the order given (path order). A book
// already bearing its name, or a numbered form of it, keeps it; the others
// take, in order, the lowest number whose name is free in its folder. A
// book that needs no step gets its own path.
std::vector<std::string> assign_targets(const std::vector<plan_book> &books,
                                        const target_rules &rules);

// The moves that bring the books to their targets (assign_targets), the
// books already there left out.
std::vector<planned_move> moves_to_targets(const std::vector<plan_book> &books,
                                           const target_rules &rules);

// The folder part of a path: everything up to its last '/', or "".
std::string folder_of(const std::string &path);

} // namespace qcli

#endif
