// SPDX-License-Identifier: MIT
// A plain text table whose cells are shortened to fit a given width.
#ifndef QUELVANT_CLI_TABLE_H
#define QUELVANT_CLI_TABLE_H

#include "cli_text.h"

#include <algorithm>
#include <string>
#include <vector>

namespace qcli {

using table_row = std::vector<std::string>;

constexpr size_t column_gap = 2;
constexpr size_t min_column_width = 4;

// Column widths that fit max_width (0: no limit): the widest column gives up
// a column at a time until the table fits or every column is at its minimum
// (the header's width, or min_column_width when that is smaller).
inline std::vector<size_t> fit_widths(const std::vector<table_row> &rows, size_t max_width) {
    size_t columns = rows.empty() ? 0 : rows.front().size();
    std::vector<size_t> widths(columns, 0);
    std::vector<size_t> floors(columns, 0);
    for (const table_row &row : rows)
        for (size_t c = 0; c < columns; ++c)
            widths[c] = std::max(widths[c], display_width(row[c]));
    for (size_t c = 0; c < columns; ++c)
        floors[c] = std::min(widths[c], std::max(min_column_width, display_width(rows[0][c])));
    if (max_width == 0 || columns == 0)
        return widths;
    size_t total = column_gap * (columns - 1);
    for (size_t w : widths)
        total += w;
    while (total > max_width) {
        size_t widest = columns;
        for (size_t c = 0; c < columns; ++c)
            if (widths[c] > floors[c] && (widest == columns || widths[c] > widths[widest]))
                widest = c;
        if (widest == columns)
            break;
        --widths[widest];
        --total;
    }
    return widths;
}

// The rows (the first is the header) as aligned lines; cells are made
// printable first. The last column is not padded, and when shortened keeps
// its end (it holds paths, whose file name matters most).
inline std::string render_table(std::vector<table_row> rows, size_t max_width,
                                const std::string &ellipsis) {
    for (table_row &row : rows)
        for (std::string &cell : row)
            cell = printable(cell);
    std::vector<size_t> widths = fit_widths(rows, max_width);
    std::string out;
    for (const table_row &row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            bool last = c + 1 == row.size();
            std::string cell = last ? shorten_front(row[c], widths[c], ellipsis)
                                    : shorten(row[c], widths[c], ellipsis);
            line += cell;
            if (!last)
                line.append(widths[c] - display_width(cell) + column_gap, ' ');
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out.append(line).append("\n");
    }
    return out;
}

} // namespace qcli

#endif
