// SPDX-License-Identifier: MIT
// Name templates checked before any book is read: the library's template
// language expands an unknown placeholder to nothing, which would quietly
// give every book the same name.
#ifndef QUELVANT_CLI_TEMPLATE_H
#define QUELVANT_CLI_TEMPLATE_H

#include <string>
#include <string_view>
#include <vector>

namespace qcli {

// Throws usage_error for an unknown or empty placeholder or an unmatched
// brace, naming it, listing the known placeholders and suggesting the
// nearest one.
void check_name_template(std::string_view text);

// A folder template: levels between '/', each a name template; no level may
// be empty, "." or "..". Returns the levels, the last being the file name's.
std::vector<std::string> check_folder_template(std::string_view text);

// The placeholder names of a checked template, in order.
std::vector<std::string> placeholders_in(std::string_view text);

// "{title}, {author}, ..." for help texts and messages.
std::string known_placeholders();

} // namespace qcli

#endif
