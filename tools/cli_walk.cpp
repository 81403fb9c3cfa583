// SPDX-License-Identifier: MIT
#include "cli_walk.h"

#include "cli_report.h"
#include "quelvant_ebook.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <sys/stat.h>

namespace qcli {

// Finds book files below directories in two ways that share the same rules: names starting with a
// dot are skipped, real subdirectories are descended into when recursive, and other entries count
// by name. book_walker recurses through walk, gathers paths in result_, and sorts them in take
// once everything is added. book_stream hands out one path per call of next and keeps a stack of
// levels in place of recursion. Both report a directory that cannot be opened, set a failure flag
// and go on. When recursive, both keep device and inode numbers in visited_ to recognise a
// directory reached before.
bool is_ebook_name(std::string_view name) {
    return eb_is_book_name(std::string(name).c_str()) != 0;
}

std::string join_path(const std::string &dir, std::string_view name) {
    std::string path = dir;
    // An empty dir also gets the slash, so "" and "x" give "/x".
    if (path.empty() || path.back() != '/')
        path += '/';
    path.append(name);
    return path;
}

std::string dir_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // For "/a.epub" the slash is at 0, and substr(0, 0) would give an empty string instead of the
    // root.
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
    // unique drops only neighbours that are equal, so the sort has to come first.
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
    // Some file systems do not fill in d_type, and only then is the extra system call made. lstat
    // does not follow links, so a symbolic link to a directory is refused on this path too.
    if (entry->d_type != DT_UNKNOWN)
        return false;
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One entry of a directory stream worth walking: not hidden, and a real
// directory (when walking down) or a book name. nullopt at the end.
std::optional<std::pair<std::string, bool>> next_entry(DIR *stream, const std::string &dir,
                                                       bool recursive) {
    while (const dirent *entry = ::readdir(stream)) {
        std::string_view name = entry->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        // Tested before the name, so a directory called "x.epub" is descended into when recursive;
        // without recursion it is returned as a book.
        if (recursive && is_real_dir(join_path(dir, name), entry))
            return std::pair{std::string(name), true};
        if (is_ebook_name(name))
            return std::pair{std::string(name), false};
    }
    return std::nullopt;
}

bool seen_before(DIR *stream, std::set<std::pair<dev_t, ino_t>> &visited) {
    struct stat st;
    // insert gives false in second when the pair was already there. If fstat fails the directory
    // counts as new and is still read.
    return ::fstat(dirfd(stream), &st) == 0 && !visited.insert({st.st_dev, st.st_ino}).second;
}

} // namespace

book_stream::book_stream(std::vector<std::string> dirs, bool recursive, bool sorted)
    : roots_(std::move(dirs)), recursive_(recursive), sorted_(sorted) {
    std::sort(roots_.begin(), roots_.end());
    roots_.erase(std::unique(roots_.begin(), roots_.end()), roots_.end());
}

book_stream::~book_stream() {
    for (level &l : stack_)
        if (l.stream)
            ::closedir(l.stream);
}

bool book_stream::enter(const std::string &dir) {
    DIR *stream = ::opendir(dir.c_str());
    if (!stream) {
        report(dir, std::string("cannot open dir (") + std::strerror(errno) + ")");
        failed_ = true;
        return false;
    }
    // Checked on the open stream, so the numbers belong to the very directory that would be read.
    // A repeat is not a failure: failed_ stays as it was.
    if (recursive_ && seen_before(stream, visited_)) {
        ::closedir(stream);
        return false;
    }
    level l{dir, stream, {}, 0};
    if (sorted_) {
        while (auto entry = next_entry(stream, dir, recursive_))
            l.names.push_back(std::move(*entry));
        ::closedir(stream);
        // A null stream marks a level that is read from names; next_name, next and the destructor
        // all test for it, which keeps the stream from being closed twice.
        l.stream = nullptr;
        // A directory sorts as its name and '/', so that the walk gives the
        // byte order of whole paths.
        auto key = [](const std::pair<std::string, bool> &e) {
            // With a directory "a" and a file "a.epub", the keys are "a/" and "a.epub". '.' sorts
            // before '/', so the file comes first, as it does among whole paths; the bare name "a"
            // would have put the directory first.
            return e.second ? e.first + '/' : e.first;
        };
        std::sort(l.names.begin(), l.names.end(),
                  [&](const auto &a, const auto &b) { return key(a) < key(b); });
    }
    stack_.push_back(std::move(l));
    return true;
}

std::optional<std::pair<std::string, bool>> book_stream::next_name(level &l) {
    if (l.stream)
        return next_entry(l.stream, l.dir, recursive_);
    if (l.pos < l.names.size())
        return std::move(l.names[l.pos++]);
    return std::nullopt;
}

std::optional<std::string> book_stream::next() {
    while (true) {
        if (stack_.empty()) {
            if (next_root_ == roots_.size())
                return std::nullopt;
            // The result can be ignored: when enter pushes nothing, the stack is still empty and
            // the loop takes the next root.
            enter(roots_[next_root_++]);
            continue;
        }
        // Held by value, because enter below may grow stack_ and move its levels.
        std::optional<std::pair<std::string, bool>> entry = next_name(stack_.back());
        if (!entry) {
            if (stack_.back().stream)
                ::closedir(stack_.back().stream);
            stack_.pop_back();
            continue;
        }
        std::string path = join_path(stack_.back().dir, entry->first);
        if (!entry->second)
            return path;
        // The new level is now on top, so the next pass reads the subdirectory; its parent resumes
        // where it stopped once that level is popped.
        enter(path);
    }
}

bool book_walker::first_visit(DIR *stream) {
    struct stat st;
    if (::fstat(dirfd(stream), &st) != 0)
        return true;
    return visited_.insert({st.st_dev, st.st_ino}).second;
}

void book_walker::walk(const std::string &dir) {
    std::unique_ptr<DIR, dir_closer> stream(::opendir(dir.c_str()));
    if (!stream) {
        report(dir, std::string("cannot open dir (") + std::strerror(errno) + ")");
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
