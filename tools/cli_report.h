// SPDX-License-Identifier: MIT
// Messages on standard error, and the exit statuses every command shares.
#ifndef QUELVANT_CLI_REPORT_H
#define QUELVANT_CLI_REPORT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace qcli {

constexpr const char *program_name = "quelvant-ebook";

constexpr int exit_ok = 0;
constexpr int exit_failed = 1; // some book or file could not be handled
constexpr int exit_usage = 2;

// "quelvant-ebook: SUBJECT: MESSAGE" on standard error. Both parts may come
// from file names or books, so they are made printable first.
void report(std::string_view subject, std::string_view message);

// A library message about path without the path, which the report puts in
// front: "cannot open file: P (reason)" becomes "cannot open file (reason)".
std::string without_path(std::string_view message, std::string_view path);

// "1 book", "2 books".
std::string count_of(size_t n, std::string_view noun);

void report_usage_error(std::string_view message);

// Writes text to standard output as it is (file names are bytes).
void put_out(std::string_view text);

} // namespace qcli

#endif
