// SPDX-License-Identifier: MIT
// The index command's view of the catalogue: the books it holds, read once at
// the start, and the writes of one run.
#ifndef QUELVANT_CLI_INDEX_STORE_H
#define QUELVANT_CLI_INDEX_STORE_H

#include "cli_book_record.h"
#include "cli_fingerprint.h"
#include "cli_sqlite.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qcli {

// What a rescan compares: a file is unchanged while all four agree.
struct file_state {
    uint64_t dev = 0;
    uint64_t ino = 0;
    int64_t size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const file_state &) const = default;
};

file_state state_of(const struct stat &st);

struct stored_book {
    int64_t id = 0;
    std::string path;
    file_state state;
    std::string sha256;
    bool gone = false;
};

std::vector<stored_book> load_books(database &db);

struct run_counts {
    size_t added = 0, changed = 0, moved = 0, gone = 0, unchanged = 0, unreadable = 0;
};

// The statements of one run, prepared once.
class catalogue_writer {
  public:
    catalogue_writer(database &db, const std::string &roots_json, bool recursive);

    // A file read for the first time: a new book; its id.
    int64_t add(const std::string &path, const file_fingerprint &f, const book_record &r);
    // A book read again, at its old path or (moved) at a new one.
    void replace(int64_t id, const std::string &path, const file_fingerprint &f,
                 const book_record &r);
    // A book found at a new path without a change (a rename or a move).
    void move(int64_t id, const std::string &path, const file_state &s);
    void mark_gone(int64_t id);
    void finish(const run_counts &c);
    database &db() { return db_; }

  private:
    void clear_lists(int64_t id);
    void write_lists(int64_t id, const book_record &r);

    database &db_;
    int64_t run_ = 0;
    statement insert_, update_, move_, gone_;
    statement put_record_, clear_record_;
    statement clear_authors_, clear_identifiers_, add_author_, add_identifier_;
};

} // namespace qcli

#endif
