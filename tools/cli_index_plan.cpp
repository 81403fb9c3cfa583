// SPDX-License-Identifier: MIT
#include "cli_index_plan.h"

#include "cli_walk.h"

#include <cerrno>
#include <sys/stat.h>

namespace qcli {

namespace {

uint64_t inode_hash(const file_state &s) {
    return s.ino * 0x9E3779B97F4A7C15ull ^ s.dev;
}

} // namespace

index_plan::index_plan(std::vector<stored_book> books, std::vector<std::string> roots,
                       bool recursive)
    : books_(std::move(books)), roots_(std::move(roots)), recursive_(recursive),
      seen_(books_.size()), claimed_(books_.size()), missing_(books_.size()) {
    for (size_t i = 0; i < books_.size(); ++i) {
        if (!books_[i].gone) {
            live_by_path_.emplace(books_[i].path, i);
            by_inode_.emplace(inode_hash(books_[i].state), i);
        }
    }
}

void index_plan::add_found(std::vector<found_file> files) {
    std::vector<std::pair<found_file, std::optional<size_t>>> others;
    for (found_file &f : files) {
        auto it = live_by_path_.find(f.path);
        std::optional<size_t> at_path;
        if (it != live_by_path_.end()) {
            at_path = it->second;
            seen_[it->second] = 1;
            if (books_[it->second].state == f.state) {
                ++unchanged_;
                continue;
            }
        }
        others.emplace_back(std::move(f), at_path);
    }
    // Only now that every book still at its path is known can a book be
    // taken as moved: its old path must not have been found.
    for (auto &[f, at_path] : others) {
        if (std::optional<size_t> row = match_inode(f, at_path)) {
            claimed_[*row] = 1;
            moves_.push_back({*row, f.path, f.state, at_path});
        } else {
            reads_.push_back({std::move(f.path), at_path});
        }
    }
    for (size_t i = 0; i < books_.size(); ++i)
        if (!seen_[i] && !claimed_[i])
            by_sha_.emplace(books_[i].sha256, i);
}

// A moved book keeps its device, inode, size and modification time. An inode
// alone is not enough: file systems hand the inode of a deleted file to the
// next new one.
std::optional<size_t> index_plan::match_inode(const found_file &f, std::optional<size_t> at_path) {
    auto [from, to] = by_inode_.equal_range(inode_hash(f.state));
    for (auto it = from; it != to; ++it) {
        size_t row = it->second;
        if (row == at_path || seen_[row] || claimed_[row] || books_[row].state != f.state)
            continue;
        if (file_missing(row))
            return row;
    }
    return std::nullopt;
}

bool index_plan::file_missing(size_t row) {
    if (missing_[row] == 0) {
        struct stat st;
        bool gone =
            ::lstat(books_[row].path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
        missing_[row] = gone ? 1 : 2;
    }
    return missing_[row] == 1;
}

std::optional<size_t> index_plan::claim_by_content(const std::string &sha256) {
    auto [from, to] = by_sha_.equal_range(sha256);
    std::optional<size_t> best;
    for (auto it = from; it != to; ++it) {
        size_t row = it->second;
        if (claimed_[row] || (!books_[row].gone && !file_missing(row)))
            continue;
        // A book still live (its file just vanished) before one gone earlier;
        // then the oldest.
        if (!best || (books_[*best].gone && !books_[row].gone) ||
            (books_[*best].gone == books_[row].gone && books_[row].id < books_[*best].id))
            best = row;
    }
    if (best)
        claimed_[*best] = 1;
    return best;
}

bool index_plan::in_scope(const std::string &path) const {
    for (const std::string &root : roots_) {
        if (!recursive_) {
            if (dir_of(path) == root)
                return true;
        } else if (root == "/" || (path.size() > root.size() && path.starts_with(root) &&
                                   path[root.size()] == '/')) {
            return true;
        }
    }
    return false;
}

std::vector<size_t> index_plan::vanished() {
    std::vector<size_t> out;
    for (size_t i = 0; i < books_.size(); ++i)
        if (!books_[i].gone && !seen_[i] && !claimed_[i] && in_scope(books_[i].path) &&
            file_missing(i))
            out.push_back(i);
    return out;
}

} // namespace qcli
