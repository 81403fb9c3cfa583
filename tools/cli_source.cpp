// SPDX-License-Identifier: MIT
#include "cli_source.h"

#include "cli_pool.h"
#include "cli_report.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>

namespace qcli {

// Turns command-line operands into a list of book files and then into their entry texts. A
// walk_result from find_books or find_sources is handed to read_books, which keeps its failed flag
// and adds its own. One bad operand or book is reported and passed over, so the rest still get
// read.
book_source_options source_options(const parsed_args &a) {
    book_source_options o;
    o.recursive = a.has("recursive");
    std::optional<std::string> j = a.value("jobs");
    o.jobs = j ? parse_count("jobs", *j, max_jobs) : default_jobs();
    return o;
}

scan_result read_books(walk_result found, unsigned jobs, entry_reader read) {
    scan_result r;
    r.failed = found.failed;
    // The results line up with found.files by index, which the loop relies on.
    std::vector<std::optional<std::string>> entries = read_entries(found.files, jobs, read);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i]) {
            report(found.files[i], "out of memory");
            r.failed = true;
            continue;
        }
        r.paths.push_back(std::move(found.files[i]));
        r.entries.push_back(std::move(*entries[i]));
    }
    return r;
}

walk_result find_books(const std::vector<std::string> &dirs, bool recursive) {
    book_walker walker(recursive);
    for (const std::string &dir : dirs)
        walker.add_dir(dir);
    return walker.take();
}

walk_result find_sources(const std::vector<std::string> &operands, bool recursive) {
    book_walker walker(recursive);
    for (const std::string &op : operands) {
        struct stat st;
        // stat follows symbolic links, so an operand that links to a directory is walked like one.
        if (::stat(op.c_str(), &st) != 0) {
            report(op, std::string("cannot open file (") + std::strerror(errno) + ")");
            // Remembers the failure in the walk result while the loop goes on to the next operand.
            walker.mark_failed();
        } else if (S_ISDIR(st.st_mode)) {
            walker.add_dir(op);
        } else {
            walker.add_file(op);
        }
    }
    return walker.take();
}

} // namespace qcli
