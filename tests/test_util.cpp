// SPDX-License-Identifier: MIT
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "epub_gen.h"
#include "fb2_gen.h"
#include "gen_common.h"
#include "mobi_gen.h"
#include "samples.h"
#include "zip_gen.h"

namespace testutil {

// Gives the tests their scratch directories, file access and ready-made books, and compares the
// library's two ways of reading. expect_paths_agree writes a book to a temporary directory, reads
// it by path, runs the given reader on the same bytes in memory, and expects equal JSON, covers
// and messages. Strings the library hands out pass through take, which copies and frees them. A
// directory that cannot be created or a file that cannot be written throws.
temp_dir::temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qe-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer, and pattern then holds the real name.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_dir::~temp_dir() {
    // Errors go into ec because a destructor must not throw.
    std::error_code ec;
    // Tests may have taken permissions away; give them back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    // Runs after the loop, which restores each directory's permissions before the iterator steps
    // into it, so locked directories can be emptied too.
    std::filesystem::remove_all(path_, ec);
}

std::string temp_dir::write(const std::string &name, std::string_view bytes) const {
    std::string full = path_ + "/" + name;
    if (!ebgen::write_file(full, bytes))
        throw std::runtime_error("cannot write " + full);
    return full;
}

// A file that cannot be opened gives nullopt, while an empty one gives an empty string.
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
    // The text must be copied before the library's string is freed, and the copy ends at the first
    // NUL.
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
    // An empty view may have a null data pointer, which memcpy must not be given even for 0 bytes.
    if (!bytes.empty())
        std::memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = '\0';
    int rc = reader(copy, bytes.size(), meta, want_cover);
    // The caller looks at meta after this, so a reader must not leave pointers into the buffer
    // there.
    std::free(copy);
    return rc;
}

std::string last_error() {
    return ebook_last_error();
}

namespace {

struct both_ways {
    std::optional<std::string> json;
    std::string error;
    std::optional<std::string> cover;
    std::string cover_error;
};

both_ways through_file(const std::string &path, const std::string &out) {
    both_ways r;
    r.json = take(ebook_info(path.c_str()));
    // Recorded after a success as well, so the comparison also covers what a good read leaves in
    // the error slot.
    r.error = last_error();
    // Removes an older output file, so that the bytes read below come from this extraction.
    std::remove(out.c_str());
    if (ebook_extract_cover(path.c_str(), out.c_str()) == 0)
        r.cover = read_file(out);
    r.cover_error = last_error();
    return r;
}

both_ways through_buffer(int (*reader)(const char *, size_t, eb_meta *, int),
                         std::string_view bytes) {
    both_ways r;
    {
        // The inner scope frees this record before the cover run, which starts from a fresh record
        // and a cleared message, as the two separate calls by path do.
        meta_holder m;
        eb_clear_error();
        int rc = parse_with(reader, bytes, m.get(), 0);
        r.error = last_error();
        // A book with DRM still has a record to compare even when the reader returns an error.
        if (rc == 0 || m->drm)
            r.json = take(eb_meta_to_json(m.get()));
    }
    meta_holder m;
    eb_clear_error();
    if (parse_with(reader, bytes, m.get(), 1) != 0) {
        r.cover_error = last_error();
    } else if (!m->cover_data || m->cover_len == 0) {
        // The reader succeeded without finding a cover, so the message is filled in here. It must
        // match the text ebook_extract_cover leaves in that case.
        r.cover_error = "no cover image found";
    } else {
        r.cover = std::string(reinterpret_cast<char *>(m->cover_data), m->cover_len);
        r.cover_error = last_error();
    }
    return r;
}

} // namespace

void expect_paths_agree(int (*reader)(const char *, size_t, eb_meta *, int), std::string_view bytes,
                        const std::string &ext) {
    temp_dir d;
    std::string path = d.write("book" + ext, bytes);
    both_ways file = through_file(path, d.path() + "/cover.out");
    both_ways whole = through_buffer(reader, bytes);
    const std::string what = ext + " book of " + std::to_string(bytes.size()) + " bytes";
    // These are expectations and not assertions, so one run reports each of the four results that
    // differ.
    EXPECT_EQ(file.json, whole.json) << what;
    EXPECT_EQ(file.error, whole.error) << what;
    EXPECT_EQ(file.cover, whole.cover) << what;
    EXPECT_EQ(file.cover_error, whole.cover_error) << what;
}

std::vector<named_book> fixture_books() {
    std::vector<named_book> all;
    for (const auto &s : ebgen::sample_books())
        all.push_back({s.name, s.bytes});
    ebgen::epub_params drm = ebgen::sample_epub3_params();
    drm.encryption = ebgen::epub_encryption::drm;
    all.push_back({"drm.epub", ebgen::build_epub(drm)});
    ebgen::epub_params fonts = ebgen::sample_epub2_params();
    fonts.encryption = ebgen::epub_encryption::font_idpf;
    all.push_back({"fonts.epub", ebgen::build_epub(fonts)});
    ebgen::epub_params big = ebgen::sample_epub2_params();
    // Sizes are in bytes: 3u << 20 is 3 MiB, and the large MOBI below gets 2 MiB of text.
    big.target_size = 3u << 20;
    all.push_back({"big.epub", ebgen::build_epub(big)});
    auto members = ebgen::epub_members(ebgen::sample_epub3_params());
    // Changed after the members are made and before the archive is built, so the last member's
    // stored checksum no longer fits its data.
    members.back().crc = 0x12345678;
    all.push_back({"badcrc.epub", ebgen::build_zip(members)});
    ebgen::mobi_params locked = ebgen::sample_mobi_params(false);
    locked.encryption = 2;
    all.push_back({"locked.mobi", ebgen::build_mobi(locked)});
    ebgen::mobi_params palm = ebgen::sample_mobi_params(true);
    palm.palmdoc_only = true;
    all.push_back({"palm.azw3", ebgen::build_mobi(palm)});
    ebgen::mobi_params large = ebgen::sample_mobi_params(false);
    large.text_size = 2u << 20;
    all.push_back({"large.mobi", ebgen::build_mobi(large)});
    ebgen::fb2_params locked_fb2 = ebgen::sample_fb2_params();
    locked_fb2.encrypted_element = true;
    all.push_back({"locked.fb2", ebgen::build_fb2(locked_fb2)});
    ebgen::fb2_params cyrillic = ebgen::sample_fb2_params();
    cyrillic.encoding = "windows-1251";
    // Raw bytes in the encoding declared above rather than UTF-8, so the reader has to convert the
    // title.
    cyrillic.title = "\xcf\xf0\xe8\xec\xe5\xf0";
    all.push_back({"cyrillic.fb2", ebgen::build_fb2(cyrillic)});
    return all;
}

} // namespace testutil

#if defined(__SANITIZE_ADDRESS__)
// The library must survive allocations that fail; under the address
// sanitizer an impossible request returns NULL instead of ending the test.
extern "C" const char *__asan_default_options() {
    // The sanitizer's runtime looks this function up by its C name at startup, hence the extern
    // "C". Leak detection is switched on as well, so a library string that a test forgets to free
    // is reported.
    return "allocator_may_return_null=1:detect_leaks=1";
}
#endif
