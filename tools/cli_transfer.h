// SPDX-License-Identifier: MIT
// Moving and copying book files so that no book is lost or half-written
// whenever the process stops: a move within a file system is one rename that
// never replaces; otherwise the book is copied to a hidden temporary name in
// the target folder, synced, checked (size and SHA-256), renamed into place,
// and only then is the source removed.
#ifndef QUELVANT_CLI_TRANSFER_H
#define QUELVANT_CLI_TRANSFER_H

#include <optional>
#include <string>

namespace qcli {

class undo_log;

// A step that failed: the file it concerns and why.
struct step_failure {
    std::string subject;
    std::string message;
};

// For the tests of interrupted runs: with QUELVANT_EBOOK_KILL_AT=POINT or
// POINT:N the process kills itself (SIGKILL) the Nth time it reaches POINT.
void kill_point(const char *point);

// Creates dir and its missing parents: 0 or the errno.
int make_dirs(const std::string &dir);

// A hidden name, not yet taken, for a temporary file in dir.
std::string temp_name_in(const std::string &dir);

// Moves from to to, or copies it when keep_source is set, creating the target
// folder. Each step is written to log (when given) before it is taken. verb
// ("moved", "copied", "restored") words the failure message.
std::optional<step_failure> transfer_file(const std::string &from, const std::string &to,
                                          bool keep_source, undo_log *log, const char *verb);

// Flushes a directory's entries (a rename into it) to the disk.
void sync_dir(const std::string &dir);

} // namespace qcli

#endif
