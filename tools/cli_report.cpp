// SPDX-License-Identifier: MIT
#include "cli_report.h"

#include "cli_text.h"

#include <cstdio>
#include <string>

namespace qcli {

// Composes the messages for standard error and writes finished text to standard output. report
// builds its whole line first and flushes standard output before printing it, so earlier output
// comes ahead of the message when both go to the same terminal; an empty subject is left out with
// its colon.
void report(std::string_view subject, std::string_view message) {
    std::string line = program_name;
    line += ": ";
    if (!subject.empty())
        line.append(printable(subject)).append(": ");
    line.append(printable(message)).append("\n");
    std::fflush(stdout);
    std::fputs(line.c_str(), stderr);
}

// Cuts the path only where it ends the message or is followed by " (". For the path "a", "cannot
// open: a.epub" stays whole, since what follows shows that another name was meant.
std::string without_path(std::string_view message, std::string_view path) {
    std::string marked = ": " + std::string(path);
    size_t at = path.empty() ? std::string_view::npos : message.find(marked);
    if (at == std::string_view::npos)
        return std::string(message);
    std::string_view rest = message.substr(at + marked.size());
    if (!rest.empty() && rest.substr(0, 2) != " (")
        return std::string(message);
    return std::string(message.substr(0, at)).append(rest);
}

std::string count_of(size_t n, std::string_view noun) {
    std::string out = std::to_string(n) + " " + std::string(noun);
    if (n != 1)
        out += 's';
    return out;
}

void report_usage_error(std::string_view message) {
    report({}, message);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", program_name);
}

// Takes the length from the view, so a zero byte does not end the output.
void put_out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

} // namespace qcli
