// SPDX-License-Identifier: MIT
// A plain text table whose cells are shortened to fit a given width. Its last
// column holds paths, shortened so that the file name stays visible.
#ifndef QUELVANT_CLI_TABLE_H
#define QUELVANT_CLI_TABLE_H

#include <string>
#include <string_view>
#include <vector>

namespace qcli {

using table_row = std::vector<std::string>;

// Column widths that fit max_width (0: no limit): the widest column gives up
// a column at a time until the table fits or every column is at its floor
// (the header's width, or four columns when that is smaller). The path
// column first keeps room for its whole file names; only when the table
// still does not fit does it go down to names cut in their middle.
std::vector<size_t> fit_widths(const std::vector<table_row> &rows, size_t max_width,
                               size_t ellipsis_width);

// A path fitted to max_width columns: the directory part loses its front
// first ("…/sub/name.epub", "…/name.epub"), then the name its middle, never
// its extension ("Ann L…Deep.epub").
std::string shorten_path(std::string_view path, size_t max_width, std::string_view ellipsis);

// The rows (the first is the header) as aligned lines; cells are made
// printable first. The last column is not padded.
std::string render_table(std::vector<table_row> rows, size_t max_width,
                         const std::string &ellipsis);

} // namespace qcli

#endif
