// SPDX-License-Identifier: MIT
// Messages on standard error, and the exit statuses every command shares.
#ifndef QUELVANT_CLI_REPORT_H
#define QUELVANT_CLI_REPORT_H

#include "cli_text.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace qcli {

constexpr const char *program_name = "quelvant-ebook";

constexpr int exit_ok = 0;
constexpr int exit_failed = 1; // some book or file could not be handled
constexpr int exit_usage = 2;

// "quelvant-ebook: SUBJECT: MESSAGE" on standard error. Both parts may come
// from file names or books, so they are made printable first.
inline void report(std::string_view subject, std::string_view message) {
    std::string line = program_name;
    line += ": ";
    if (!subject.empty())
        line.append(printable(subject)).append(": ");
    line.append(printable(message)).append("\n");
    std::fflush(stdout);
    std::fputs(line.c_str(), stderr);
}

inline void report_usage_error(std::string_view message) {
    report({}, message);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", program_name);
}

// Writes text to standard output as it is (file names are bytes).
inline void put_out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

} // namespace qcli

#endif
