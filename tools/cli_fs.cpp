// SPDX-License-Identifier: MIT
#include "cli_fs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qcli {

namespace {

// Tests set this to walk the path taken on file systems without
// RENAME_NOREPLACE (some network and FUSE file systems).
bool noreplace_disabled() {
    const char *v = std::getenv("QUELVANT_EBOOK_NO_RENAMEAT2");
    return v && *v && *v != '0';
}

} // namespace

int rename_no_replace(const char *from, const char *to) {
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

bool path_exists(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool is_directory(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

mode_t current_umask() {
    static const mode_t mask = [] {
        mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
    return mask;
}

std::optional<std::string> make_temp_file(const std::string &dir) {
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

temp_file_guard::~temp_file_guard() {
    if (!path_.empty())
        ::unlink(path_.c_str());
}

std::optional<std::string> read_whole_file(const std::string &path) {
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
