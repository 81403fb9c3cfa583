// SPDX-License-Identifier: MIT
#include "cli_table.h"

#include "cli_text.h"

#include <algorithm>

namespace qcli {

namespace {

constexpr size_t column_gap = 2;
constexpr size_t min_column_width = 4;

} // namespace

std::vector<size_t> fit_widths(const std::vector<table_row> &rows, size_t max_width) {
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

std::string render_table(std::vector<table_row> rows, size_t max_width,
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
