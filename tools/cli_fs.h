// SPDX-License-Identifier: MIT
// File-system steps that must never replace an existing file.
#ifndef QUELVANT_CLI_FS_H
#define QUELVANT_CLI_FS_H

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qcli {

// Renames from to to unless to exists: 0, or the errno (EEXIST when to is
// there). Where the file system has no RENAME_NOREPLACE, a hard link to the
// new name (which fails rather than replace) followed by removing the old
// name gives the same guarantee.
int rename_no_replace(const char *from, const char *to);

bool path_exists(const std::string &path);

// Whether the directory holds an entry of exactly this name, byte for byte
// (a lookup on a file system that ignores case also finds other spellings).
bool has_entry(const std::string &path);

// from renamed to via, then via to to, neither replacing: how a name's
// letter case is changed where the file system ignores case. 0 or the errno;
// a failed second step moves the file back to from.
int rename_in_two_steps(const std::string &from, const std::string &via, const std::string &to);

bool same_file(const std::string &a, const std::string &b);

bool is_directory(const std::string &path);

// Whether names in dir are compared without regard to letter case (FAT,
// exFAT, NTFS, or a case-folding ext4 directory). A dir that does not exist
// yet is judged by its nearest existing parent.
bool ignores_case(const std::string &dir);

// The names in dir ("." and ".." aside); empty when it cannot be read.
std::vector<std::string> names_in(const std::string &dir);

// The process's file-creation mask; read once, while no other thread runs.
mode_t current_umask();

// An empty, hidden file in dir (so that scans skip it) that the caller fills
// and then moves into place or removes; nullopt with errno set on failure.
// Its mode is that of a new ordinary file, since it becomes the final file.
std::optional<std::string> make_temp_file(const std::string &dir);

// Removes a temporary file when it goes out of scope, unless released.
class temp_file_guard {
  public:
    explicit temp_file_guard(std::string path) : path_(std::move(path)) {}
    ~temp_file_guard();
    temp_file_guard(const temp_file_guard &) = delete;
    temp_file_guard &operator=(const temp_file_guard &) = delete;
    const std::string &path() const { return path_; }
    void release() { path_.clear(); }

  private:
    std::string path_;
};

// The whole contents of a file, or nullopt.
std::optional<std::string> read_whole_file(const std::string &path);

} // namespace qcli

#endif
