#include "test_util.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "gen_common.h"

namespace testutil {

temp_dir::temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qe-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_dir::~temp_dir() {
    std::error_code ec;
    // Tests may have taken permissions away; give them back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string temp_dir::write(const std::string &name, std::string_view bytes) const {
    std::string full = path_ + "/" + name;
    if (!ebgen::write_file(full, bytes))
        throw std::runtime_error("cannot write " + full);
    return full;
}

std::optional<std::string> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::optional<std::string> take(char *s) {
    if (!s)
        return std::nullopt;
    std::string text(s);
    ebook_free_string(s);
    return text;
}

std::optional<std::string> info(const std::string &path) {
    return take(ebook_info(path.c_str()));
}

int parse_with(int (*reader)(const char *, size_t, eb_meta *, int), std::string_view bytes,
               eb_meta *meta, int want_cover) {
    // An exact-size heap copy lets the address sanitizer catch any read past
    // the loader's NUL.
    char *copy = static_cast<char *>(std::malloc(bytes.size() + 1));
    if (!bytes.empty())
        std::memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = '\0';
    int rc = reader(copy, bytes.size(), meta, want_cover);
    std::free(copy);
    return rc;
}

std::string last_error() {
    return ebook_last_error();
}

} // namespace testutil

#if defined(__SANITIZE_ADDRESS__)
// The library must survive allocations that fail; under the address
// sanitizer an impossible request returns NULL instead of ending the test.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1:detect_leaks=1";
}
#endif
