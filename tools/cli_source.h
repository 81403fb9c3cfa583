// SPDX-License-Identifier: MIT
// The books of the directories and files named on a command line, read into
// scan entries: what scan and rename share.
#ifndef QUELVANT_CLI_SOURCE_H
#define QUELVANT_CLI_SOURCE_H

#include "cli_args.h"
#include "cli_pool.h"
#include "cli_walk.h"

#include <string>
#include <vector>

namespace qcli {

// Options shared by the commands that read many books.
struct book_source_options {
    bool recursive = false;
    unsigned jobs = 0;
};

book_source_options source_options(const parsed_args &a);

// The scan entry text of every book, in path order; a book the library could
// not even describe (out of memory) is reported and left out.
struct scan_result {
    std::vector<std::string> paths;
    std::vector<std::string> entries;
    bool failed = false;
};

scan_result read_books(walk_result found, unsigned jobs, entry_reader read = read_entry);

walk_result find_books(const std::vector<std::string> &dirs, bool recursive);

// Like find_books, but an operand that is not a directory is taken as a book
// whatever its name; one that does not exist is reported.
walk_result find_sources(const std::vector<std::string> &operands, bool recursive);

} // namespace qcli

#endif
