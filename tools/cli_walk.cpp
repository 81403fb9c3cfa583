// SPDX-License-Identifier: MIT
#include "cli_walk.h"

#include "cli_report.h"
#include "quelvant_ebook.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace qcli {

bool is_ebook_name(std::string_view name) {
    if (name.empty() || name[0] == '.')
        return false;
    std::string text(name);
    char ext[32];
    return eb_is_ebook_ext(eb_ext_lower(text.c_str(), ext, sizeof ext)) != 0;
}

std::string join_path(const std::string &dir, std::string_view name) {
    std::string path = dir;
    if (path.empty() || path.back() != '/')
        path += '/';
    path.append(name);
    return path;
}

std::string dir_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string base_name(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

walk_result book_walker::take() {
    auto &f = result_.files;
    std::sort(f.begin(), f.end());
    f.erase(std::unique(f.begin(), f.end()), f.end());
    return std::move(result_);
}

namespace {

struct dir_closer {
    void operator()(DIR *d) const noexcept { closedir(d); }
};

bool is_real_dir(const std::string &path, const dirent *entry) {
    if (entry->d_type == DT_DIR)
        return true;
    if (entry->d_type != DT_UNKNOWN)
        return false;
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool book_walker::first_visit(DIR *stream) {
    struct stat st;
    if (::fstat(dirfd(stream), &st) != 0)
        return true;
    return visited_.insert({st.st_dev, st.st_ino}).second;
}

void book_walker::walk(const std::string &dir) {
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

} // namespace qcli
