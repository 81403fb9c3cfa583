// SPDX-License-Identifier: MIT
// The catalogue database: its schema, the version it carries and the steps
// that bring an older file forward. The README's "Catalogue" section
// documents the tables for other programs that read them.
#ifndef QUELVANT_CLI_CATALOGUE_H
#define QUELVANT_CLI_CATALOGUE_H

#include "cli_args.h"
#include "cli_sqlite.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qcli {

// The schema this tool writes (PRAGMA user_version of the file).
constexpr int64_t catalogue_schema = 1;
// PRAGMA application_id of every catalogue: "QEBC".
constexpr int64_t catalogue_application_id = 0x51454243;

// Opens the catalogue at path. With create, a missing or empty file gets the
// schema; an older schema is migrated forward in one transaction; a file
// written by a newer schema, or one that is not a catalogue, is refused.
std::unique_ptr<database> open_catalogue(const std::string &path, bool create);

// The --db option of every catalogue command, checked.
std::string db_option(const parsed_args &a);

} // namespace qcli

#endif
