// SPDX-License-Identifier: MIT
// quelvant-ebook scan: the books of whole directories as a table, JSON or CSV.
#ifndef QUELVANT_CLI_SCAN_H
#define QUELVANT_CLI_SCAN_H

#include "cli_args.h"
#include "cli_json.h"
#include "cli_pool.h"
#include "cli_report.h"
#include "cli_table.h"
#include "cli_walk.h"

#include <array>
#include <clocale>
#include <cstdlib>
#include <langinfo.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace qcli {

// Finds the book files under the given directories, has each read into the JSON text of one entry,
// and prints the lot in one of three forms. Control runs from run_scan through find_books to
// read_books, whose paths and entries stay parallel. The JSON form joins the entry texts as they
// stand, while the CSV and the table are built from book_view values made from those same texts.
// Apart from the help, standard output is written only after the last book has been read.
constexpr const char *scan_help =
    "Usage: quelvant-ebook scan [-r] [-j N] [--json | --csv] DIR...\n"
    "Lists the ebook files in each DIR (names not starting with '.', extension\n"
    "epub, fb2, mobi, azw or azw3 in any case), sorted by path.\n"
    "\n"
    "  -r, --recursive  walk subdirectories too (symbolic links to directories\n"
    "                   and hidden directories are not entered)\n"
    "  -j, --jobs N     read books on N threads (default: one per core); the\n"
    "                   output is the same for every N\n"
    "      --json       print the scan's JSON array: one entry per file, its\n"
    "                   \"path\" and either the book's members or its \"error\"\n"
    "      --csv        print CSV (RFC 4180) with a header row\n"
    "  -h, --help       show this help\n"
    "\n"
    "The default table has the columns format, title, author, series, index, DRM,\n"
    "cover and path; on a terminal long cells are shortened to its width.\n"
    "Exit status 1 when some book or directory could not be read.\n";

// Options shared by the commands that read many books.
struct book_source_options {
    bool recursive = false;
    // Holds 0 only until source_options sets it.
    unsigned jobs = 0;
};

// Without --jobs the count comes from default_jobs(); a given value goes through parse_count
// together with max_jobs.
inline book_source_options source_options(const parsed_args &a) {
    book_source_options o;
    o.recursive = a.has("recursive");
    std::optional<std::string> j = a.value("jobs");
    o.jobs = j ? parse_count("jobs", *j, max_jobs) : default_jobs();
    return o;
}

// The scan entry text of every book, in path order; a book the library could
// not even describe (out of memory) is reported and left out.
struct scan_result {
    // paths[i] and entries[i] belong to the same book; read_books appends to both together, and
    // run_scan walks them with one index.
    std::vector<std::string> paths;
    std::vector<std::string> entries;
    // Set by a failed walk or a book without an entry. An entry that holds an error does not set
    // it; run_scan counts those separately.
    bool failed = false;
};

// Takes the walk result by value so that the paths can be moved into the result instead of copied.
inline scan_result read_books(walk_result found, unsigned jobs) {
    scan_result r;
    r.failed = found.failed;
    std::vector<std::optional<std::string>> entries = read_entries(found.files, jobs);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i]) {
            // The path is still intact here, because it is moved out only when the book has an
            // entry.
            report(found.files[i], "out of memory");
            r.failed = true;
            continue;
        }
        r.paths.push_back(std::move(found.files[i]));
        r.entries.push_back(std::move(*entries[i]));
    }
    return r;
}

// Each entry is JSON text already, so commas and brackets are enough: no entries give [] and two
// give [a,b], followed by a newline.
inline std::string scan_json(const scan_result &r) {
    std::string out = "[";
    for (size_t i = 0; i < r.entries.size(); ++i) {
        if (i)
            out += ',';
        out += r.entries[i];
    }
    return out + "]\n";
}

// A failed book still gets a row, so the row count matches the books passed in.
inline std::string scan_csv(const std::vector<book_view> &books) {
    static const char *header = "path,format,title,author,language,series,series_index,drm,"
                                "has_cover,asin,error\r\n";
    std::string out = header;
    // A failed book shows neither true nor false, since its flags were never learned.
    auto boolean = [](const book_view &b, bool v) -> std::string {
        return b.failed ? "" : (v ? "true" : "false");
    };
    for (const book_view &b : books) {
        // Must follow the order of the header's eleven names, as nothing else ties a value to its
        // column.
        const std::string fields[] = {b.path,
                                      b.format,
                                      b.title,
                                      b.author,
                                      b.language,
                                      b.series,
                                      b.series_index,
                                      boolean(b, b.drm),
                                      boolean(b, b.has_cover),
                                      b.asin,
                                      b.error};
        for (size_t i = 0; i < std::size(fields); ++i) {
            if (i)
                out += ',';
            out += csv_field(fields[i]);
        }
        out += "\r\n";
    }
    return out;
}

// The locale has to be set before nl_langinfo, which reports the codeset of the current one. Only
// LC_CTYPE changes, so number formatting is unaffected.
inline std::string ellipsis_for_locale() {
    std::setlocale(LC_CTYPE, "");
    std::string codeset = nl_langinfo(CODESET);
    return codeset == "UTF-8" ? "\u2026" : "...";
}

// The width to fit: the terminal's when standard output is one; otherwise
// none, so that a table piped elsewhere keeps every byte.
inline size_t table_width() {
    if (::isatty(STDOUT_FILENO) != 1)
        return 0;
    unsigned columns = terminal_columns(STDOUT_FILENO);
    // A terminal of unknown width counts as 80 columns; passing on the 0 would mean no limit at
    // all.
    return columns ? columns : 80;
}

// render_table expects the header as the first row and the path as the last column. Each row needs
// all eight cells, so a failed book puts its message under TITLE and fills up the rest.
inline std::string scan_table(const std::vector<book_view> &books) {
    std::vector<table_row> rows;
    rows.push_back({"FORMAT", "TITLE", "AUTHOR", "SERIES", "INDEX", "DRM", "COVER", "PATH"});
    for (const book_view &b : books) {
        if (b.failed)
            rows.push_back({"error", b.error, "", "", "", "", "", b.path});
        else
            rows.push_back({b.format, b.title, b.author, b.series, b.series_index,
                            b.drm ? "yes" : "no", b.has_cover ? "yes" : "no", b.path});
    }
    return render_table(std::move(rows), table_width(), ellipsis_for_locale());
}

// One walker serves all directories, so take() yields a single list and a single failed flag.
inline walk_result find_books(const std::vector<std::string> &dirs, bool recursive) {
    book_walker walker(recursive);
    for (const std::string &dir : dirs)
        walker.add_dir(dir);
    return walker.take();
}

inline int run_scan(std::span<char *const> args) {
    // The last member says whether the option takes a value; '\0' stands for no short letter.
    static constexpr std::array<option_def, 5> defs{{{'r', "recursive", false},
                                                     {'j', "jobs", true},
                                                     {'\0', "json", false},
                                                     {'\0', "csv", false},
                                                     {'h', "help", false}}};
    parsed_args a = parse_args(args, defs);
    // Comes before the checks below so that help works without a DIR.
    if (a.has("help")) {
        put_out(scan_help);
        return exit_ok;
    }
    if (a.has("json") && a.has("csv"))
        throw usage_error("--json and --csv exclude each other");
    if (a.operands().empty())
        throw usage_error("scan needs at least one DIR");
    book_source_options o = source_options(a);
    scan_result r = read_books(find_books(a.operands(), o.recursive), o.jobs);

    std::vector<book_view> books;
    size_t unreadable = 0;
    // The views are made for JSON output too, because the count of unreadable books comes from
    // them.
    for (size_t i = 0; i < r.entries.size(); ++i) {
        books.push_back(view_of_entry(r.paths[i], r.entries[i]));
        unreadable += books.back().failed;
    }
    if (a.has("json"))
        put_out(scan_json(r));
    else if (a.has("csv"))
        put_out(scan_csv(books));
    else
        put_out(scan_table(books));
    // Books left out for lack of memory are not in either number; read_books has reported them one
    // by one.
    if (unreadable)
        report({}, std::to_string(unreadable) + " of " + std::to_string(books.size()) +
                       " books could not be read");
    return r.failed || unreadable ? exit_failed : exit_ok;
}

} // namespace qcli

#endif
