// SPDX-License-Identifier: MIT
// quelvant-ebook scan: the books of whole directories as a table, JSON or CSV.
#include "cli_args.h"
#include "cli_book.h"
#include "cli_commands.h"
#include "cli_full.h"
#include "cli_pool.h"
#include "cli_report.h"
#include "cli_source.h"
#include "cli_table.h"
#include "cli_text.h"

#include <array>
#include <clocale>
#include <cstdio>
#include <langinfo.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace qcli {

namespace {

// Reads the books of the given directories and prints them by one of three routes. The usual one
// collects every entry, turns each into a book_view and prints a table, CSV or a JSON array;
// scan_full collects full records and prints them as JSON; scan_lines streams the entries through
// a sink and keeps none. run_scan checks the options before it chooses. Each route counts the
// unreadable books, reports the count after the output and returns exit_failed if there were some
// or if the walk or the reading failed.
constexpr const char *scan_help =
    "Usage: quelvant-ebook scan [-r] [-j N] [--json [--full] | --jsonl [--unordered] |\n"
    "                           --csv] DIR...\n"
    "Lists the ebook files in each DIR (names not starting with '.', extension\n"
    "epub, fb2, fb2.zip, fbz, mobi, azw, azw3, prc, pdb, cbz, cbr, cb7, cbt or pdf\n"
    "in any case), sorted by path.\n"
    "\n"
    "  -r, --recursive  walk subdirectories too (symbolic links to directories\n"
    "                   and hidden directories are not entered)\n"
    "  -j, --jobs N     read books on N threads (default: one per core); the\n"
    "                   output is the same for every N\n"
    "      --json       print the scan's JSON array: one entry per file, its\n"
    "                   \"path\" and either the book's members or its \"error\"\n"
    "      --full       with --json: each entry is the book's full metadata record\n"
    "                   (see info --full) after its \"path\", or its \"error\"\n"
    "      --jsonl      print each entry on a line of its own as soon as its book\n"
    "                   is read, in path order; memory stays flat however many\n"
    "                   books there are\n"
    "      --unordered  with --jsonl, print entries as books complete rather\n"
    "                   than in path order (with -j 1 the order is the same)\n"
    "      --csv        print CSV (RFC 4180) with a header row\n"
    "  -h, --help       show this help\n"
    "\n"
    "The default table has the columns format, title, author, series, index, DRM,\n"
    "cover and path; on a terminal long cells are shortened to its width, the\n"
    "path losing its directory part first, then the middle of its file name,\n"
    "never the extension.\n"
    "Exit status 1 when some book or directory could not be read.\n";

// The entries are JSON text already, so they are joined as they stand, without parsing or
// escaping. No entries give an empty array.
std::string scan_json(const scan_result &r) {
    std::string out = "[";
    for (size_t i = 0; i < r.entries.size(); ++i) {
        if (i)
            out += ',';
        out += r.entries[i];
    }
    return out + "]\n";
}

void append_csv_row(std::string &out, const std::vector<std::string> &fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out += ',';
        out += csv_field(fields[i]);
    }
    out += "\r\n";
}

// The path, the shown keys under their JSON names, then the error. A flag of
// a book that could not be read is empty rather than false.
std::string scan_csv(const std::vector<book_view> &books) {
    // Serves first as the header and then as each row. Both walk shown_keys() in the same order,
    // which keeps the columns in line.
    std::vector<std::string> fields = {"path"};
    for (size_t k : shown_keys())
        fields.emplace_back(book_keys[k].key);
    fields.emplace_back("error");
    std::string out;
    append_csv_row(out, fields);
    for (const book_view &b : books) {
        // Drops the fields of the row before and leaves the path as the only one.
        fields.assign(1, b.path);
        for (size_t k : shown_keys()) {
            if (book_keys[k].kind == quelvant::key_kind::text)
                fields.push_back(b.text[k]);
            else
                fields.emplace_back(b.failed ? "" : (b.flag[k] ? "true" : "false"));
        }
        fields.push_back(b.error);
        append_csv_row(out, fields);
    }
    return out;
}

// A program starts in the "C" locale, so setlocale must run first for nl_langinfo to report the
// user's character set. Only LC_CTYPE is taken from the environment; the other locale categories
// stay as they were.
std::string ellipsis_for_locale() {
    std::setlocale(LC_CTYPE, "");
    std::string codeset = nl_langinfo(CODESET);
    return codeset == "UTF-8" ? "\u2026" : "...";
}

// The width to fit: the terminal's when standard output is one; otherwise
// none, so that a table piped elsewhere keeps every byte.
size_t table_width() {
    if (::isatty(STDOUT_FILENO) != 1)
        return 0;
    unsigned columns = terminal_columns(STDOUT_FILENO);
    // A terminal whose width is not known is taken as 80 columns, since a 0 here would mean no
    // limit.
    return columns ? columns : 80;
}

// key is looked up by name through key_index in the table below, so the columns stay right when
// book_keys is reordered.
struct table_column {
    size_t key; // position in book_keys
    const char *header;
};

// The table's pick of the book keys, narrow enough for a terminal line.
constexpr std::array<table_column, 7> table_columns{{
    {key_index("format"), "FORMAT"},
    {key_index("title"), "TITLE"},
    {key_index("author"), "AUTHOR"},
    {key_index("series"), "SERIES"},
    {key_index("series_index"), "INDEX"},
    {key_index("drm"), "DRM"},
    {key_index("has_cover"), "COVER"},
}};

// For a failed book the number of cells so far tells which column is next: the first gets "error",
// the second the message without the path, and the other five stay empty. The path follows as the
// eighth cell in either case.
table_row book_row(const book_view &b) {
    table_row row;
    for (const table_column &c : table_columns) {
        if (b.failed)
            row.emplace_back(row.empty()       ? "error"
                             : row.size() == 1 ? without_path(b.error, b.path)
                                               : "");
        else
            row.push_back(b.shown(book_keys[c.key], c.key));
    }
    row.push_back(b.path);
    return row;
}

std::string scan_table(const std::vector<book_view> &books) {
    // Starts with one empty row for the header, which is filled from the same table_columns as the
    // book rows; PATH is added apart, as book_row does with the path.
    std::vector<table_row> rows(1);
    for (const table_column &c : table_columns)
        rows[0].emplace_back(c.header);
    rows[0].emplace_back("PATH");
    for (const book_view &b : books)
        rows.push_back(book_row(b));
    return render_table(std::move(rows), table_width(), ellipsis_for_locale());
}

// The noun follows the total and not the failures: "1 of 3 books could not be read".
std::string unreadable_note(size_t unreadable, size_t total) {
    return std::to_string(unreadable) + " of " + count_of(total, "book") + " could not be read";
}

// --jsonl: each entry written and flushed as it comes, none kept; the
// directories are walked as the books are read.
int scan_lines(const parsed_args &a, const book_source_options &o) {
    // A single thread finishes books in the order it takes them, so --unordered changes nothing
    // with one job. The same value goes to the walk and to the reading.
    bool in_order = !a.has("unordered") || o.jobs == 1;
    book_stream found(a.operands(), o.recursive, in_order);
    size_t total = 0;
    size_t unreadable = 0;
    bool failed = false;
    // stream_entries calls this on the calling thread, so the counters it shares with the code
    // below need no lock.
    auto sink = [&](const std::string &path, std::optional<std::string> entry) {
        // No entry means that memory ran out for this book. It is reported at once and fails the
        // run, but is left out of both counts, and the scan goes on.
        if (!entry) {
            report(path, "out of memory");
            failed = true;
            return;
        }
        ++total;
        // The view is made only to learn whether the entry holds an error; the flag adds 0 or 1.
        unreadable += view_of_entry(path, *entry).failed;
        entry->push_back('\n');
        put_out(*entry);
        // Without the flush, lines going to a pipe would wait in the buffer instead of appearing
        // as each book is done.
        std::fflush(stdout);
    };
    stream_entries([&] { return found.next(); }, o.jobs, in_order, sink);
    if (unreadable)
        report({}, unreadable_note(unreadable, total));
    // The walk runs while books are being read, so found.failed() tells the whole story only now
    // that the stream has ended.
    return failed || found.failed() || unreadable ? exit_failed : exit_ok;
}

// scan --full --json: the full records, with the failures counted as for the
// book objects.
int scan_full(walk_result found, unsigned jobs) {
    // full_entry takes the place of the default reader, so each entry holds a full record instead
    // of a book object.
    scan_result r = read_books(std::move(found), jobs, full_entry);
    size_t unreadable = 0;
    for (const std::string &entry : r.entries) {
        json_doc doc;
        // An entry that does not parse counts as unreadable as well. The search for "error" runs
        // only after a successful parse, because || stops at the first true side.
        unreadable += !parse_json(doc, entry) || member(doc, "error") != nullptr;
    }
    put_out(scan_json(r));
    if (unreadable)
        report({}, unreadable_note(unreadable, r.entries.size()));
    return r.failed || unreadable ? exit_failed : exit_ok;
}

void check_scan_usage(const parsed_args &a) {
    static constexpr const char *forms[] = {"json", "csv", "jsonl"};
    // j starts after i, so each pair is tested once: json with csv, json with jsonl, csv with
    // jsonl. The first clash found is the one named.
    for (size_t i = 0; i < std::size(forms); ++i)
        for (size_t j = i + 1; j < std::size(forms); ++j)
            if (a.has(forms[i]) && a.has(forms[j]))
                throw usage_error(std::string("--") + forms[i] + " and --" + forms[j] +
                                  " exclude each other");
    if (a.has("unordered") && !a.has("jsonl"))
        throw usage_error("--unordered needs --jsonl");
    // This also turns away --full with --jsonl, because --json is then absent.
    if (a.has("full") && !a.has("json"))
        throw usage_error("--full needs --json");
    if (a.operands().empty())
        throw usage_error("scan needs at least one DIR");
}

} // namespace

int run_scan(std::span<char *const> args) {
    static constexpr std::array<option_def, 8> defs{{{'r', "recursive", false},
                                                     {'\0', "full", false},
                                                     {'j', "jobs", true},
                                                     {'\0', "json", false},
                                                     {'\0', "jsonl", false},
                                                     {'\0', "unordered", false},
                                                     {'\0', "csv", false},
                                                     {'h', "help", false}}};
    parsed_args a = parse_args(args, defs);
    if (a.has("help")) {
        put_out(scan_help);
        return exit_ok;
    }
    // Comes after the help test, so that --help needs no DIR, and before any directory is walked.
    check_scan_usage(a);
    book_source_options o = source_options(a);
    if (a.has("jsonl"))
        return scan_lines(a, o);
    if (a.has("full"))
        return scan_full(find_books(a.operands(), o.recursive), o.jobs);
    scan_result r = read_books(find_books(a.operands(), o.recursive), o.jobs);

    // The views are built for the JSON output too, although it prints the entries themselves,
    // because their failed flags decide the note and the exit status.
    std::vector<book_view> books;
    size_t unreadable = 0;
    for (size_t i = 0; i < r.entries.size(); ++i) {
        // paths and entries run in parallel, so one index picks a book's path and its entry.
        books.push_back(view_of_entry(r.paths[i], r.entries[i]));
        unreadable += books.back().failed;
    }
    if (a.has("json"))
        put_out(scan_json(r));
    else if (a.has("csv"))
        put_out(scan_csv(books));
    else
        put_out(scan_table(books));
    // Comes after the output; report flushes standard output first, so on a terminal the note
    // stands below the table.
    if (unreadable)
        report({}, unreadable_note(unreadable, books.size()));
    return r.failed || unreadable ? exit_failed : exit_ok;
}

} // namespace qcli
