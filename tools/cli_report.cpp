// SPDX-License-Identifier: MIT
#include "cli_report.h"

#include "cli_text.h"

#include <cstdio>
#include <string>

namespace qcli {

void report(std::string_view subject, std::string_view message) {
    std::string line = program_name;
    line += ": ";
    if (!subject.empty())
        line.append(printable(subject)).append(": ");
    line.append(printable(message)).append("\n");
    std::fflush(stdout);
    std::fputs(line.c_str(), stderr);
}

void report_usage_error(std::string_view message) {
    report({}, message);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", program_name);
}

void put_out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

} // namespace qcli
