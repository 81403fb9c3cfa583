// SPDX-License-Identifier: MIT
// Helpers shared by the test files.
#ifndef QUELVANT_TEST_UTIL_H
#define QUELVANT_TEST_UTIL_H

#include "eb_internal.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testutil {

// A fresh directory under the system's temporary directory, removed with all
// its contents when the object goes out of scope.
class temp_dir {
  public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::string &path() const { return path_; }
    // Writes bytes to path()/name and returns the full path.
    std::string write(const std::string &name, std::string_view bytes) const;

  private:
    std::string path_;
};

std::optional<std::string> read_file(const std::string &path);

// Takes ownership of a library string: its text, or nullopt for NULL.
std::optional<std::string> take(char *s);

// ebook_info as an optional string.
std::optional<std::string> info(const std::string &path);

// Runs a reader on bytes with the loader's NUL after them.
int parse_with(int (*reader)(const char *, size_t, eb_meta *, int), std::string_view bytes,
               eb_meta *meta, int want_cover);

// The last error as a std::string.
std::string last_error();

// The record of a reader run, released on scope exit.
struct meta_holder {
    eb_meta m;
    meta_holder() { eb_meta_init(&m); }
    ~meta_holder() { eb_meta_free(&m); }
    meta_holder(const meta_holder &) = delete;
    meta_holder &operator=(const meta_holder &) = delete;
    eb_meta *operator->() { return &m; }
    eb_meta *get() { return &m; }
};

// Reads bytes both ways the library reads a book: written to a file named
// with ext and read through ebook_info and ebook_extract_cover (positioned
// reads for EPUB and MOBI), and as a whole buffer through reader. Expects the
// same JSON, messages and cover bytes.
void expect_paths_agree(int (*reader)(const char *, size_t, eb_meta *, int), std::string_view bytes,
                        const std::string &ext);

struct named_book {
    std::string name; // a file name whose extension names the format
    std::string bytes;
};

// The sample books and fixtures of the shapes that take other paths through
// the readers (DRM, obfuscated fonts, large books, a bad checksum, PalmDOC,
// legacy encodings).
std::vector<named_book> fixture_books();

inline std::string str(const char *s) {
    return s ? std::string(s) : std::string("<null>");
}

} // namespace testutil

#endif
