// SPDX-License-Identifier: MIT
// The ZIP layer on its own: open an EPUB and read what a book's metadata
// needs from it (the container and the package document), through libzip,
// through minizip and through the library's own central-directory reader,
// beside two floors measured in the same run: opening the file and reading
// its last 64 KiB, and reading every range that the metadata needs without
// inflating anything. Every reader works from the file (warm cache), as a
// scan does. Two books: a small one of about twenty members and a large one
// whose central directory does not fit in 4 KiB. Last, a hostile archive
// whose comment nests ever more end records must open in about the time of
// one read of the file.
#include "eb_source.h"
#include "eb_zipread.h"
#include "epub_gen.h"
#include "gen_common.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr uint64_t k_budget = 1u << 29;

// Microseconds per call of fn, the best of five rounds of n calls.
template <class F> double per_call_us(int n, F &&fn) {
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        auto t0 = clock_type::now();
        for (int i = 0; i < n; ++i)
            fn();
        double us = std::chrono::duration<double, std::micro>(clock_type::now() - t0).count() / n;
        best = us < best ? us : best;
    }
    return best;
}

struct byte_range {
    uint64_t off;
    size_t len;
};

// One benchmark book: its file, the members read, and the ranges a reader
// must fetch for them (the end record and central directory, then each
// member's local header and data).
struct book {
    std::string path;
    std::vector<std::string> members;
    std::vector<byte_range> needed;
    size_t entries = 0;
    size_t central_size = 0;
    size_t member_bytes = 0;
};

size_t floor_tail(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    ::fstat(fd, &st);
    size_t n = st.st_size < 65536 ? static_cast<size_t>(st.st_size) : 65536;
    std::vector<char> buf(n);
    ssize_t got = ::pread(fd, buf.data(), n, st.st_size - static_cast<off_t>(n));
    ::close(fd);
    return static_cast<size_t>(got);
}

size_t floor_needed(const book &b) {
    int fd = ::open(b.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    ::fstat(fd, &st);
    static std::vector<char> buf;
    size_t total = 0;
    for (const byte_range &r : b.needed) {
        buf.resize(r.len);
        total += static_cast<size_t>(::pread(fd, buf.data(), r.len, static_cast<off_t>(r.off)));
    }
    ::close(fd);
    return total;
}

size_t with_libzip(const book &b) {
    int err = 0;
    zip_t *za = zip_open(b.path.c_str(), ZIP_RDONLY, &err);
    if (!za)
        std::abort();
    size_t total = 0;
    for (const std::string &name : b.members) {
        zip_int64_t i = zip_name_locate(za, name.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_RAW);
        zip_file_t *f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        char buf[4096];
        for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;)
            total += static_cast<size_t>(n);
        zip_fclose(f);
    }
    zip_discard(za);
    return total;
}

size_t with_minizip(const book &b) {
    unzFile uf = unzOpen64(b.path.c_str());
    if (!uf)
        std::abort();
    size_t total = 0;
    for (const std::string &name : b.members) {
        if (unzLocateFile(uf, name.c_str(), 2) != UNZ_OK || unzOpenCurrentFile(uf) != UNZ_OK)
            std::abort();
        char buf[4096];
        for (int n; (n = unzReadCurrentFile(uf, buf, sizeof buf)) > 0;)
            total += static_cast<size_t>(n);
        unzCloseCurrentFile(uf);
    }
    unzClose(uf);
    return total;
}

size_t with_own_reader(const book &b) {
    int fd = ::open(b.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    ::fstat(fd, &st);
    quelvant::file_source src(fd, static_cast<uint64_t>(st.st_size));
    quelvant::zip_archive za(k_budget);
    if (!za.open(src))
        std::abort();
    size_t total = 0;
    for (const std::string &name : b.members) {
        char *bytes = nullptr;
        size_t n = 0;
        za.extract(za.find(name), &bytes, &n);
        std::free(bytes);
        total += n;
    }
    ::close(fd);
    return total;
}

uint16_t le16(const std::string &s, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                                 (static_cast<unsigned char>(s[at + 1]) << 8));
}

uint32_t le32(const std::string &s, size_t at) {
    return le16(s, at) | (static_cast<uint32_t>(le16(s, at + 2)) << 16);
}

// Writes the book and finds its needed ranges from its own bytes (the end
// record without comment, then the local headers).
book make_book(const std::string &path, const ebgen::epub_params &params) {
    std::string bytes = ebgen::build_epub(params);
    if (!ebgen::write_file(path, bytes))
        std::exit(1);
    book b{path, {"META-INF/container.xml", params.opf_path}, {}, 0, 0, 0};
    size_t eocd = bytes.size() - 22;
    uint32_t cd_size = le32(bytes, eocd + 12), cd_off = le32(bytes, eocd + 16);
    b.central_size = cd_size;
    b.needed.push_back({cd_off, bytes.size() - cd_off});
    quelvant::memory_source src(bytes.data(), bytes.size());
    quelvant::zip_archive za(k_budget);
    if (!za.open(src))
        std::exit(1);
    b.entries = za.count();
    for (const std::string &name : b.members) {
        const quelvant::zip_entry &e = za.entry(za.find(name));
        size_t local = 30 + le16(bytes, e.local_offset + 26) + le16(bytes, e.local_offset + 28);
        b.needed.push_back({e.local_offset, local + static_cast<size_t>(e.comp_size)});
        b.member_bytes += static_cast<size_t>(e.uncomp_size);
    }
    return b;
}

void run(const char *label, const book &b, int n) {
    size_t want = with_libzip(b);
    if (with_minizip(b) != want || with_own_reader(b) != want) {
        std::fprintf(stderr, "the readers disagree\n");
        std::exit(1);
    }
    double tail = per_call_us(n, [&] { floor_tail(b.path); });
    double needed = per_call_us(n, [&] { floor_needed(b); });
    double lz = per_call_us(n, [&] { with_libzip(b); });
    double mz = per_call_us(n, [&] { with_minizip(b); });
    double own = per_call_us(n, [&] { with_own_reader(b); });
    std::printf("%s: %zu members, central directory %zu B, container + package document %zu B "
                "(best of 5 x %d)\n",
                label, b.entries, b.central_size, b.member_bytes, n);
    auto row = [&](const char *what, double us) {
        std::printf("  %-40s %8.1f us   %5.2fx needed floor\n", what, us, us / needed);
    };
    row("floor: open + read last 64 KiB", tail);
    row("floor: read the needed ranges", needed);
    row("libzip", lz);
    row("minizip", mz);
    std::printf("  %-40s %8.1f us   %5.2fx needed floor  (%.1fx faster than libzip)\n",
                "own central-directory reader", own, own / needed, lz / own);
}

// An archive of one stored member of `size` bytes whose comment holds
// `records` end records, each ending the file exactly and each describing a
// directory of everything before it that is no directory.
std::string nested_end_records(size_t size, size_t records) {
    std::vector<ebgen::zip_member> members = {
        ebgen::make_member("big.bin", std::string(size, 'x'), false)};
    const size_t base = ebgen::build_zip(members).size();
    ebgen::zip_options options;
    for (size_t i = 0; i < records; ++i) {
        ebgen::put_le32(options.comment, 0x06054b50);
        ebgen::put_le32(options.comment, 0); // disks
        ebgen::put_le16(options.comment, 1);
        ebgen::put_le16(options.comment, 1);
        ebgen::put_le32(options.comment, base + 22 * i); // directory size: all before the record
        ebgen::put_le32(options.comment, 0);             // at offset 0
        ebgen::put_le16(options.comment, 22 * (records - i - 1));
    }
    return ebgen::build_zip(members, options);
}

size_t read_whole(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    static std::vector<char> buf(1 << 20);
    size_t total = 0;
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;)
        total += static_cast<size_t>(n);
    ::close(fd);
    return total;
}

bool opens(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    ::fstat(fd, &st);
    quelvant::file_source src(fd, static_cast<uint64_t>(st.st_size));
    quelvant::zip_archive za(k_budget);
    bool ok = za.open(src);
    ::close(fd);
    return ok;
}

// Opening a hostile archive costs no more than reading it once, however many
// end records its comment holds.
void run_hostile(const std::string &dir) {
    std::printf("hostile: end records nested in the comment of an 8 MiB archive (best of 5)\n");
    for (size_t records : {500, 1000, 2000}) {
        std::string path = dir + "/bench-zip-nested.zip";
        if (!ebgen::write_file(path, nested_end_records(8u << 20, records)))
            std::exit(1);
        double whole = per_call_us(20, [&] { read_whole(path); });
        double open = per_call_us(20, [&] { opens(path); });
        std::printf("  %4zu records: open %9.1f us   %6.2fx reading the file once\n", records, open,
                    open / whole);
        std::remove(path.c_str());
    }
}

} // namespace

int main(int argc, char **argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    ebgen::epub_params small = ebgen::sample_epub2_params();
    small.chapters = 14; // with the cover, styles, fonts and the rest: about twenty members
    ebgen::epub_params large = ebgen::sample_epub3_params();
    large.chapters = 150; // and about sixty plates: a directory of some 17 KB
    large.target_size = 30u << 20;
    std::printf("ZIP layer: open an EPUB, read its container and package document\n");
    book a = make_book(dir + "/bench-zip-small.epub", small);
    run("small EPUB", a, 2000);
    book b = make_book(dir + "/bench-zip-large.epub", large);
    run("large EPUB", b, 500);
    std::remove(a.path.c_str());
    std::remove(b.path.c_str());
    run_hostile(dir);
    return 0;
}
