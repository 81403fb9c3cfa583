// SPDX-License-Identifier: MIT
// The ZIP layer on its own: open an EPUB of about twenty members and read one
// small member, through libzip, through minizip and through the library's own
// central-directory reader, beside the floor of opening the file and reading
// its last 64 KiB. Every reader works from the file (warm cache), as a scan
// does.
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

constexpr const char k_member[] = "META-INF/container.xml";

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

size_t with_libzip(const std::string &path) {
    int err = 0;
    zip_t *za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!za)
        std::abort();
    zip_int64_t i = zip_name_locate(za, k_member, ZIP_FL_NOCASE | ZIP_FL_ENC_RAW);
    zip_file_t *f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    char buf[4096];
    size_t total = 0;
    for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;)
        total += static_cast<size_t>(n);
    zip_fclose(f);
    zip_discard(za);
    return total;
}

size_t with_minizip(const std::string &path) {
    unzFile uf = unzOpen64(path.c_str());
    if (!uf || unzLocateFile(uf, k_member, 2) != UNZ_OK || unzOpenCurrentFile(uf) != UNZ_OK)
        std::abort();
    char buf[4096];
    size_t total = 0;
    for (int n; (n = unzReadCurrentFile(uf, buf, sizeof buf)) > 0;)
        total += static_cast<size_t>(n);
    unzCloseCurrentFile(uf);
    unzClose(uf);
    return total;
}

size_t with_own_reader(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    ::fstat(fd, &st);
    quelvant::file_source src(fd, static_cast<uint64_t>(st.st_size));
    quelvant::zip_archive za(1u << 29);
    if (!za.open(src))
        std::abort();
    char *bytes = nullptr;
    size_t n = 0;
    za.extract(za.find(k_member), &bytes, &n);
    std::free(bytes);
    ::close(fd);
    return n;
}

} // namespace

int main(int argc, char **argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    ebgen::epub_params params = ebgen::sample_epub2_params();
    params.chapters = 14; // with the cover, styles, fonts and the rest: about twenty members
    std::string path = dir + "/bench-zip.epub";
    if (!ebgen::write_file(path, ebgen::build_epub(params)))
        return 1;
    if (with_libzip(path) != with_minizip(path) || with_minizip(path) != with_own_reader(path)) {
        std::fprintf(stderr, "the readers disagree\n");
        return 1;
    }
    const int n = 2000;
    double floor = per_call_us(n, [&] { floor_tail(path); });
    double lz = per_call_us(n, [&] { with_libzip(path); });
    double mz = per_call_us(n, [&] { with_minizip(path); });
    double own = per_call_us(n, [&] { with_own_reader(path); });
    size_t members = ebgen::epub_members(params).size();
    std::printf("ZIP layer: open a %zu-member EPUB and read one small member (best of 5 x %d)\n",
                members, n);
    std::printf("  %-34s %8.1f us   %5.2fx floor\n", "floor: open + read last 64 KiB", floor, 1.0);
    std::printf("  %-34s %8.1f us   %5.2fx floor\n", "libzip", lz, lz / floor);
    std::printf("  %-34s %8.1f us   %5.2fx floor\n", "minizip", mz, mz / floor);
    std::printf("  %-34s %8.1f us   %5.2fx floor  (%.1fx faster than libzip)\n",
                "own central-directory reader", own, own / floor, lz / own);
    std::remove(path.c_str());
    return 0;
}
