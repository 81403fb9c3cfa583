// SPDX-License-Identifier: MIT
#include "cli_fs.h"

#include "cli_transfer.h"
#include "cli_walk.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace qcli {

namespace {

// Tests set this to walk the path taken on file systems without
// RENAME_NOREPLACE (some network and FUSE file systems).
bool noreplace_disabled() {
    // Only the first character counts: an unset or empty variable, or a value starting with 0,
    // leaves renameat2 in use.
    const char *v = std::getenv("QUELVANT_EBOOK_NO_RENAMEAT2");
    return v && *v && *v != '0';
}

} // namespace

int rename_no_replace(const char *from, const char *to) {
    if (!noreplace_disabled()) {
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
            return 0;
        // Only these two errors, which mean that the flag or the call is not supported, lead on to
        // the hard link. Any other, EEXIST included, is the final answer.
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
    }
    // For a moment the file has both names, so an interruption here leaves an extra name but loses
    // no data.
    if (::link(from, to) != 0)
        return errno;
    if (::unlink(from) != 0) {
        // Saved first because the next unlink may overwrite errno.
        int err = errno;
        ::unlink(to); // keep the book under its old name only
        return err;
    }
    return 0;
}

bool path_exists(const std::string &path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing. A path that
    // cannot be examined counts as absent.
    return ::lstat(path.c_str(), &st) == 0;
}

bool has_entry(const std::string &path) {
    size_t slash = path.rfind('/');
    // "a" is looked up in ".", "/a" in "/" and "/x/a" in "/x".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string_view name =
        std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    DIR *stream = ::opendir(dir.c_str());
    if (!stream)
        return false;
    bool found = false;
    while (const dirent *entry = ::readdir(stream))
        if (name == entry->d_name) {
            found = true;
            break;
        }
    ::closedir(stream);
    return found;
}

int rename_in_two_steps(const std::string &from, const std::string &via, const std::string &to) {
    if (int err = rename_no_replace(from.c_str(), via.c_str()))
        return err;
    kill_point("half-renamed");
    int err = rename_no_replace(via.c_str(), to.c_str());
    // The caller gets the error of the second step whether or not moving back works; if that fails
    // too, the file stays under via.
    if (err != 0)
        rename_no_replace(via.c_str(), from.c_str());
    return err;
}

bool ignores_case(const std::string &dir) {
    constexpr long fat = 0x4d44, exfat = 0x2011BAB0, ntfs = 0x5346544e, ntfs3 = 0x7366746e;
    constexpr long casefold_flag = 0x40000000; // FS_CASEFOLD_FL
    std::string existing = dir.empty() ? "." : dir;
    // Climbs until a directory is found; "." and "/" end the loop even if they cannot be examined.
    while (!is_directory(existing) && existing != "." && existing != "/")
        existing = dir_of(existing);
    struct statfs fs;
    if (::statfs(existing.c_str(), &fs) != 0)
        return false;
    long type = static_cast<long>(fs.f_type);
    if (type == fat || type == exfat || type == ntfs || type == ntfs3)
        return true;
    // On other file systems case folding is set for single directories, so the flag is read from
    // the directory itself. A failure to open it or read the flag counts as case-sensitive.
    int fd = ::open(existing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    long flags = 0;
    bool folded = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & casefold_flag);
    if (fd >= 0)
        ::close(fd);
    return folded;
}

std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    DIR *stream = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!stream)
        return names;
    while (const dirent *entry = ::readdir(stream)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(stream);
    return names;
}

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    // Inode numbers are unique only within one file system, hence the device check. stat follows
    // symbolic links, so a link and its target are the same file; a missing path gives false.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool is_directory(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

mode_t current_umask() {
    static const mode_t mask = [] {
        // The mask can be read only by setting it, so it is changed and put back at once. A file
        // created by another thread in between would get the wrong mode.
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
    // mkostemp writes the chosen name over the X's in path and creates the file with mode 0600.
    // The fchmod below widens that: a umask of 022 gives 0644.
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    ::fchmod(fd, 0666 & ~current_umask());
    ::close(fd);
    return path;
}

// An empty path marks a released guard.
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
    // fread returns 0 both at the end of the file and on an error. Asking ferror before closing
    // tells them apart, so a partly read file is not returned as whole.
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok)
        return std::nullopt;
    return data;
}

} // namespace qcli
