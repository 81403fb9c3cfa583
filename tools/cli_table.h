// SPDX-License-Identifier: MIT
// A plain text table whose cells are shortened to fit a given width.
#ifndef QUELVANT_CLI_TABLE_H
#define QUELVANT_CLI_TABLE_H

#include <string>
#include <vector>

namespace qcli {

using table_row = std::vector<std::string>;

// Column widths that fit max_width (0: no limit): the widest column gives up
// a column at a time until the table fits or every column is at its minimum
// (the header's width, or four columns when that is smaller).
std::vector<size_t> fit_widths(const std::vector<table_row> &rows, size_t max_width);

// The rows (the first is the header) as aligned lines; cells are made
// printable first. The last column is not padded, and when shortened keeps
// its end (it holds paths, whose file name matters most).
std::string render_table(std::vector<table_row> rows, size_t max_width,
                         const std::string &ellipsis);

} // namespace qcli

#endif
