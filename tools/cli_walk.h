// SPDX-License-Identifier: MIT
// Finding the book files of the directories named on the command line.
#ifndef QUELVANT_CLI_WALK_H
#define QUELVANT_CLI_WALK_H

#include <dirent.h>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace qcli {

// The library's filter of every format it reads (eb_is_book_name): a name
// that does not start with '.' and whose extension names an ebook format, in
// any letter case.
bool is_ebook_name(std::string_view name);

// dir joined with a name; a dir given with a trailing '/' does not get a
// second one.
std::string join_path(const std::string &dir, std::string_view name);

// The directory part of a path: everything before its last '/', or "." for a
// bare name ("/" for a file in the root).
std::string dir_of(const std::string &path);

// The last component of a path.
std::string base_name(const std::string &path);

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
    walk_result take();

  private:
    // False when this directory was seen before (a bind mount looping back).
    bool first_visit(DIR *stream);
    void walk(const std::string &dir);

    bool recursive_;
    walk_result result_;
    std::set<std::pair<dev_t, ino_t>> visited_;
};

// The books of directories one at a time, for output that starts at once and
// memory that does not grow with the number of books. Sorted, they come in
// the order book_walker::take gives (a directory's entries sorted, each
// subdirectory walked where its name plus '/' sorts), holding only the
// listings of the directories on the way down; unsorted, in the order the
// directories list them, holding nothing but their open streams.
class book_stream {
  public:
    book_stream(std::vector<std::string> dirs, bool recursive, bool sorted);
    ~book_stream();
    book_stream(const book_stream &) = delete;
    book_stream &operator=(const book_stream &) = delete;

    // The next book's path, or nullopt when there are no more.
    std::optional<std::string> next();
    bool failed() const { return failed_; } // some directory could not be read

  private:
    struct level {
        std::string dir;
        DIR *stream = nullptr;                           // unsorted: read as needed
        std::vector<std::pair<std::string, bool>> names; // sorted: name, is a directory
        size_t pos = 0;
    };
    bool enter(const std::string &dir);
    std::optional<std::pair<std::string, bool>> next_name(level &l);

    std::vector<std::string> roots_;
    size_t next_root_ = 0;
    bool recursive_;
    bool sorted_;
    bool failed_ = false;
    std::vector<level> stack_;
    std::set<std::pair<dev_t, ino_t>> visited_;
};

} // namespace qcli

#endif
