// SPDX-License-Identifier: MIT
// The tool's version: the project's version, which a test compares with the
// one the build declares.
#ifndef QUELVANT_CLI_VERSION_H
#define QUELVANT_CLI_VERSION_H

namespace qcli {

constexpr const char *tool_version = "0.1.0";

} // namespace qcli

#endif
