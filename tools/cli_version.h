// SPDX-License-Identifier: MIT
// The tool's version: the project's, from the header the build generates.
#ifndef QUELVANT_CLI_VERSION_H
#define QUELVANT_CLI_VERSION_H

#include "quelvant_ebook_version.h"

namespace qcli {

constexpr const char *tool_version = EBOOK_VERSION_STRING;

} // namespace qcli

#endif
