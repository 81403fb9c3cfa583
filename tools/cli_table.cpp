// SPDX-License-Identifier: MIT
#include "cli_table.h"

#include "cli_names.h"
#include "cli_text.h"

#include <algorithm>

namespace qcli {

namespace {

// Lays out rows as aligned text, measured in display columns and not in bytes. render_table cleans
// the cells, gets the column widths from fit_widths, then cuts and pads each cell to match. Row 0
// is the header and the last column is a path, which is shortened by rules of its own.
constexpr size_t column_gap = 2;
constexpr size_t min_column_width = 4;

std::string_view file_name_of(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The widest column above its floor gives up one column at a time until the
// table fits or every column is at its floor.
void shrink_to(std::vector<size_t> &widths, const std::vector<size_t> &floors, size_t max_width) {
    // Needs at least one column, or the unsigned subtraction wraps; fit_widths returns early for
    // none.
    size_t total = column_gap * (widths.size() - 1);
    for (size_t w : widths)
        total += w;
    while (total > max_width) {
        // widths.size() means none found yet. Ties go to the leftmost: widths 10 and 8 with low
        // floors and a limit of 16 pass through 9/8, 8/8 and 7/8 to 7/7.
        size_t widest = widths.size();
        for (size_t c = 0; c < widths.size(); ++c)
            if (widths[c] > floors[c] && (widest == widths.size() || widths[c] > widths[widest]))
                widest = c;
        // Every column is at its floor, so the table stays wider than asked.
        if (widest == widths.size())
            return;
        --widths[widest];
        --total;
    }
}

// The floors of the path column: first room for "…/" and the whole file
// name, then for a name cut in its middle that keeps its extension.
std::pair<size_t, size_t> path_floors(const std::vector<table_row> &rows, size_t ellipsis_width) {
    size_t whole_name = display_width(rows[0].back());
    size_t cut_name = whole_name;
    for (size_t r = 1; r < rows.size(); ++r) {
        std::string_view name = file_name_of(rows[r].back());
        // Equal sizes mean there is no directory part, so no room is needed for an ellipsis and
        // slash.
        size_t dir = name.size() == rows[r].back().size() ? 0 : ellipsis_width + 1;
        whole_name = std::max(whole_name, dir + display_width(name));
        // The same sum as in shorten_path, leaving two columns for the stem: an extension of 5 and
        // an ellipsis of 1 need 8.
        cut_name = std::max(cut_name, display_width(split_name(name).ext) + ellipsis_width + 2);
    }
    return {whole_name, std::min(cut_name, whole_name)};
}

} // namespace

std::vector<size_t> fit_widths(const std::vector<table_row> &rows, size_t max_width,
                               size_t ellipsis_width) {
    size_t columns = rows.empty() ? 0 : rows.front().size();
    std::vector<size_t> widths(columns, 0);
    std::vector<size_t> floors(columns, 0);
    for (const table_row &row : rows)
        for (size_t c = 0; c < columns; ++c)
            widths[c] = std::max(widths[c], display_width(row[c]));
    // A floor never exceeds the natural width: a DRM column 3 wide keeps 3, not 4.
    for (size_t c = 0; c < columns; ++c)
        floors[c] = std::min(widths[c], std::max(min_column_width, display_width(rows[0][c])));
    if (max_width == 0 || columns == 0)
        return widths;
    auto [whole_name, cut_name] = path_floors(rows, ellipsis_width);
    // The first pass protects whole file names at the cost of the other columns; the second lowers
    // the path's floor and has an effect only if the table is still too wide.
    floors.back() = std::min(widths.back(), whole_name);
    shrink_to(widths, floors, max_width);
    floors.back() = std::min(widths.back(), cut_name);
    shrink_to(widths, floors, max_width);
    return widths;
}

// Tries in turn the whole path, a cut directory with the whole name, a name cut in its middle, and
// a name cut at its front.
std::string shorten_path(std::string_view path, size_t max_width, std::string_view ellipsis) {
    if (display_width(path) <= max_width)
        return std::string(path);
    std::string_view name = file_name_of(path);
    size_t dots = display_width(ellipsis);
    if (name.size() < path.size()) {
        size_t name_width = display_width(name) + 1; // with its '/'
        if (name_width + dots <= max_width) {
            std::string_view dir = path.substr(0, path.size() - name.size() - 1);
            return shorten_front(dir, max_width - name_width, ellipsis) + "/" + std::string(name);
        }
    }
    name_parts parts = split_name(name);
    size_t ext_width = display_width(parts.ext);
    if (ext_width + dots + 2 > max_width)
        return shorten_front(name, max_width, ellipsis);
    // The test above guarantees at least 2 here. The front gets the odd column: a room of 5 splits
    // into 3 and 2.
    size_t room = max_width - ext_width - dots;
    std::string out(keep_front(parts.stem, room - room / 2));
    out.append(ellipsis).append(keep_back(parts.stem, room / 2));
    return out.append(parts.ext);
}

std::string render_table(std::vector<table_row> rows, size_t max_width,
                         const std::string &ellipsis) {
    // Done before measuring, so that the widths are those of the text printed.
    for (table_row &row : rows)
        for (std::string &cell : row)
            cell = printable(cell);
    std::vector<size_t> widths = fit_widths(rows, max_width, display_width(ellipsis));
    std::string out;
    for (const table_row &row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            bool last = c + 1 == row.size();
            std::string cell = last ? shorten_path(row[c], widths[c], ellipsis)
                                    : shorten(row[c], widths[c], ellipsis);
            line += cell;
            // Measured on the cut cell, which must not be wider than its column or the subtraction
            // wraps.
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
