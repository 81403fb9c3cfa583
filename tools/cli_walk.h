// SPDX-License-Identifier: MIT
// Finding the book files of the directories named on the command line.
#ifndef QUELVANT_CLI_WALK_H
#define QUELVANT_CLI_WALK_H

#include "cli_report.h"
#include "quelvant_ebook.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <utility>
#include <vector>

namespace qcli {

// The library's own filter for directory scans: a name that does not start
// with '.' and whose extension names an ebook format, in any letter case.
inline bool is_ebook_name(std::string_view name) {
    if (name.empty() || name[0] == '.')
        return false;
    std::string text(name);
    char ext[32];
    return eb_is_ebook_ext(eb_ext_lower(text.c_str(), ext, sizeof ext)) != 0;
}

// dir joined with a name; a dir given with a trailing '/' does not get a
// second one.
inline std::string join_path(const std::string &dir, std::string_view name) {
    std::string path = dir;
    if (path.empty() || path.back() != '/')
        path += '/';
    path.append(name);
    return path;
}

// The directory part of a path: everything before its last '/', or "." for a
// bare name ("/" for a file in the root).
inline std::string dir_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

struct walk_result {
    std::vector<std::string> files;
    bool failed = false; // some directory could not be read (already reported)
};

class book_walker {
  public:
    explicit book_walker(bool recursive) : recursive_(recursive) {}

    // Adds the books of dir. Without recursion these are exactly the entries
    // a directory scan reports. With it, real subdirectories (not hidden, not
    // symbolic links, each visited once) are walked instead of listed.
    void add_dir(const std::string &dir) { walk(dir); }

    void add_file(std::string path) { result_.files.push_back(std::move(path)); }
    void mark_failed() { result_.failed = true; }

    // The files found, sorted byte-wise and without duplicates: the order,
    // and so the output, does not depend on the directories' own order.
    walk_result take() {
        auto &f = result_.files;
        std::sort(f.begin(), f.end());
        f.erase(std::unique(f.begin(), f.end()), f.end());
        return std::move(result_);
    }

  private:
    struct dir_closer {
        void operator()(DIR *d) const noexcept { closedir(d); }
    };

    bool is_real_dir(const std::string &path, const dirent *entry) const {
        if (entry->d_type == DT_DIR)
            return true;
        if (entry->d_type != DT_UNKNOWN)
            return false;
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    // False when this directory was seen before (a bind mount looping back).
    bool first_visit(DIR *stream) {
        struct stat st;
        if (::fstat(dirfd(stream), &st) != 0)
            return true;
        return visited_.insert({st.st_dev, st.st_ino}).second;
    }

    void walk(const std::string &dir) {
        std::unique_ptr<DIR, dir_closer> stream(::opendir(dir.c_str()));
        if (!stream) {
            report({}, "cannot open dir: " + dir + " (" + std::strerror(errno) + ")");
            result_.failed = true;
            return;
        }
        if (recursive_ && !first_visit(stream.get()))
            return;
        std::vector<std::string> subdirs;
        while (const dirent *entry = ::readdir(stream.get())) {
            std::string_view name = entry->d_name;
            if (name.empty() || name[0] == '.')
                continue;
            std::string path = join_path(dir, name);
            if (recursive_ && is_real_dir(path, entry))
                subdirs.push_back(std::move(path));
            else if (is_ebook_name(name))
                result_.files.push_back(std::move(path));
        }
        // Closed before descending, so that deep trees do not pile up open
        // directory streams.
        stream.reset();
        for (const std::string &sub : subdirs)
            walk(sub);
    }

    bool recursive_;
    walk_result result_;
    std::set<std::pair<dev_t, ino_t>> visited_;
};

} // namespace qcli

#endif
