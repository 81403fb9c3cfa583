// SPDX-License-Identifier: MIT
// What a rescan has to do, decided from the status of every file found and
// the books the catalogue holds, before any book is read.
#ifndef QUELVANT_CLI_INDEX_PLAN_H
#define QUELVANT_CLI_INDEX_PLAN_H

#include "cli_index_store.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qcli {

struct found_file {
    std::string path;
    file_state state;
};

// A file to read: new, or changed at its old path (then `row` is its book).
struct read_job {
    std::string path;
    std::optional<size_t> row;
};

// A book found unchanged at a new path (same device, inode, size and
// modification time): renamed or moved within its file system. `replaced`
// is the book whose file it replaced at that path, if any.
struct inode_move {
    size_t row;
    std::string path;
    file_state state;
    std::optional<size_t> replaced;
};

class index_plan {
  public:
    index_plan(std::vector<stored_book> books, std::vector<std::string> roots, bool recursive);

    void add_found(std::vector<found_file> files);

    const std::vector<stored_book> &books() const { return books_; }
    const std::vector<read_job> &reads() const { return reads_; }
    const std::vector<inode_move> &inode_moves() const { return moves_; }
    size_t unchanged() const { return unchanged_; }

    // The book that a file read at a new path continues: one whose file
    // vanished and that had the same SHA-256 (a book gone in an earlier run
    // comes back). Claimed, so that it continues one file only.
    std::optional<size_t> claim_by_content(const std::string &sha256);

    // The books to mark gone at the end: in the scanned directories, not
    // found, not continued elsewhere, and whose file is really not there.
    std::vector<size_t> vanished();

  private:
    bool file_missing(size_t row);
    bool in_scope(const std::string &path) const;
    std::optional<size_t> match_inode(const found_file &f, std::optional<size_t> at_path);

    std::vector<stored_book> books_;
    std::vector<std::string> roots_;
    bool recursive_;
    std::vector<char> seen_, claimed_, missing_; // missing_: 0 unknown, 1 yes, 2 no
    std::unordered_map<std::string, size_t> live_by_path_;
    std::unordered_multimap<uint64_t, size_t> by_inode_;
    std::unordered_multimap<std::string, size_t> by_sha_;
    std::vector<read_job> reads_;
    std::vector<inode_move> moves_;
    size_t unchanged_ = 0;
};

} // namespace qcli

#endif
