// SPDX-License-Identifier: MIT
// quelvant-ebook: the command-line host of the library. Each command lives in
// its own file (cli_info.cpp, cli_cover.cpp, cli_thumbnail.cpp, cli_scan.cpp,
// cli_rename.cpp, cli_index.cpp, cli_dupes.cpp, cli_query.cpp);
// this file only dispatches and keeps the exit statuses.
#include "cli_args.h"
#include "cli_commands.h"
#include "cli_report.h"
#include "cli_version.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>

namespace {

// Turns the command line into one call of a command's function and its result into the process's
// exit status. main calls dispatch, which answers the help and version options itself or looks the
// first argument up in k_commands and passes the remaining arguments on. Errors travel as
// exceptions up to main, which reports them and picks the status. Every path then ends in
// finish_output, which can still turn success into failure.
constexpr const char *main_help =
    "Usage: quelvant-ebook COMMAND [OPTION]... ARG...\n"
    "Reads EPUB, FictionBook 2 and Mobipocket/AZW/AZW3 ebooks: their metadata, their\n"
    "covers, whole directories of them, tidy file names and folders for them.\n"
    "Books are never decrypted; nothing is renamed or moved without --apply, and\n"
    "--apply does exactly what the command showed without it.\n"
    "\n"
    "Commands:\n"
    "  info FILE...          show the metadata of books\n"
    "  cover FILE [OUT]      write a book's cover image (or show its type and size)\n"
    "  thumbnail FILE OUT    write a book's cover scaled down\n"
    "  scan DIR...           list the books of directories (table, JSON, JSON lines\n"
    "                        or CSV)\n"
    "  rename DIR|FILE...    show, apply or undo tidy file names\n"
    "  organize --into ROOT SRC...\n"
    "                        show, apply or undo a tree of folders for books\n"
    "  index --db FILE DIR...\n"
    "                        record the books of directories in a catalogue\n"
    "  dupes --db FILE       list the duplicate books of a catalogue\n"
    "  query --db FILE       list the books of a catalogue, filtered\n"
    "\n"
    "Options:\n"
    "  -h, --help            show this help; 'quelvant-ebook COMMAND --help' shows a\n"
    "                        command's own\n"
    "  -V, --version         show the version\n"
    "\n"
    "Exit status: 0 when everything went well, 1 when some book or file could not\n"
    "be handled, 2 for a mistake in the command line.\n";

using command_fn = int (*)(std::span<char *const>);

struct command {
    std::string_view name;
    command_fn run;
};

// The count has to match the rows: one row too many does not compile, and one too few leaves an
// entry with an empty name and a null function, which an empty argument would match.
constexpr std::array<command, 9> k_commands{{
    {"info", qcli::run_info},
    {"cover", qcli::run_cover},
    {"thumbnail", qcli::run_thumbnail},
    {"scan", qcli::run_scan},
    {"rename", qcli::run_rename},
    {"organize", qcli::run_organize},
    {"index", qcli::run_index},
    {"dupes", qcli::run_dupes},
    {"query", qcli::run_query},
}};

// The match is exact, letter case included. A null result is what dispatch turns into a usage
// error.
command_fn find_command(std::string_view name) {
    for (const command &c : k_commands)
        if (c.name == name)
            return c.run;
    return nullptr;
}

int dispatch(int argc, char **argv) {
    if (argc < 2)
        throw qcli::usage_error("no command given");
    std::string_view first = argv[1];
    // Only the first argument is looked at here; in "scan --help" the option goes to run_scan.
    if (first == "-h" || first == "--help" || first == "help") {
        qcli::put_out(main_help);
        return qcli::exit_ok;
    }
    if (first == "-V" || first == "--version") {
        qcli::put_out(std::string(qcli::program_name) + " " + qcli::tool_version + "\n");
        return qcli::exit_ok;
    }
    command_fn command = find_command(first);
    if (!command)
        throw qcli::usage_error("unknown command '" + std::string(first) + "'");
    // The program and command names are left out: for "quelvant-ebook scan books", argc is 3 and
    // the span holds just "books". The check at the top keeps argc - 2 from going below zero.
    return command(std::span<char *const>(argv + 2, static_cast<size_t>(argc - 2)));
}

// Output that could not be written (a full disk, a closed pipe reader that
// did not stop us with SIGPIPE) is a failure too.
int finish_output(int status) {
    // stdout is buffered, so a failed write may show only at the flush; ferror also catches one
    // that happened earlier.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        qcli::report({}, std::string("write error: ") + std::strerror(errno));
        // A status that already tells of a failure is kept, so a usage error still exits with its
        // own status.
        return status == qcli::exit_ok ? qcli::exit_failed : status;
    }
    return status;
}

} // namespace

int main(int argc, char **argv) {
    // Stays in force when dispatch throws anything but a usage error, so the last two handlers
    // only report.
    int status = qcli::exit_failed;
    try {
        status = dispatch(argc, argv);
    } catch (const qcli::usage_error &e) {
        qcli::report_usage_error(e.what());
        status = qcli::exit_usage;
    } catch (const std::bad_alloc &) {
        // Has to stand before the std::exception handler, which would otherwise catch bad_alloc as
        // its base class.
        qcli::report({}, "out of memory");
    } catch (const std::exception &e) {
        qcli::report({}, e.what());
    }
    return finish_output(status);
}
