// SPDX-License-Identifier: MIT
// File-system steps that must never replace an existing file.
#ifndef QUELVANT_CLI_FS_H
#define QUELVANT_CLI_FS_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qcli {

// Tests set this to walk the path taken on file systems without
// RENAME_NOREPLACE (some network and FUSE file systems).
inline bool noreplace_disabled() {
    const char *v = std::getenv("QUELVANT_EBOOK_NO_RENAMEAT2");
    return v && *v && *v != '0';
}

// Renames from to to unless to exists: 0, or the errno (EEXIST when to is
// there). Where the file system has no RENAME_NOREPLACE, a hard link to the
// new name (which fails rather than replace) followed by removing the old
// name gives the same guarantee.
inline int rename_no_replace(const char *from, const char *to) {
    if (!noreplace_disabled()) {
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
    }
    if (::link(from, to) != 0)
        return errno;
    if (::unlink(from) != 0) {
        int err = errno;
        ::unlink(to); // keep the book under its old name only
        return err;
    }
    return 0;
}

inline bool path_exists(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

inline bool same_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The process's file-creation mask; read once, while no other thread runs.
inline mode_t current_umask() {
    static const mode_t mask = [] {
        mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
    return mask;
}

// An empty, hidden file in dir (so that scans skip it) that the caller fills
// and then moves into place or removes; nullopt with errno set on failure.
// Its mode is that of a new ordinary file, since it becomes the final file.
inline std::optional<std::string> make_temp_file(const std::string &dir) {
    std::string path = dir;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += ".quelvant-ebook-XXXXXX";
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    ::fchmod(fd, 0666 & ~current_umask());
    ::close(fd);
    return path;
}

// Removes a temporary file when it goes out of scope, unless released.
class temp_file_guard {
  public:
    explicit temp_file_guard(std::string path) : path_(std::move(path)) {}
    ~temp_file_guard() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    temp_file_guard(const temp_file_guard &) = delete;
    temp_file_guard &operator=(const temp_file_guard &) = delete;
    const std::string &path() const { return path_; }
    void release() { path_.clear(); }

  private:
    std::string path_;
};

// The whole contents of a file, or nullopt.
inline std::optional<std::string> read_whole_file(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rbe");
    if (!f)
        return std::nullopt;
    std::string data;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        data.append(chunk, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok)
        return std::nullopt;
    return data;
}

} // namespace qcli

#endif
