// SPDX-License-Identifier: MIT
// Thumbnails of covers, 256 px PNG, one book per format, measured in one run:
//   - ebook_thumbnail, against ebook_cover followed by a plain libvips
//     thumbnail of the same bytes (vips_thumbnail_buffer, then PNG);
//   - the tool's thumbnail command as a desktop runs it (a process per
//     book), against gnome-epub-thumbnailer / gnome-mobi-thumbnailer when
//     they are installed;
//   - the peak resident memory of the tool making a thumbnail of a
//     6,000 x 9,000 JPEG cover (measured by bench/peers/max_rss.py, since a
//     child forked from this program would start with its memory).
// bench_thumbnail TMPDIR [--cli PATH] [--peers DIR] [--runs N]
#include "epub_gen.h"
#include "fb2_gen.h"
#include "gen_common.h"
#include "images.h"
#include "mobi_gen.h"
#include "quelvant_ebook.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <vips/vips.h>

namespace {

using clock_type = std::chrono::steady_clock;

// One row of the comparison. The name is at once the key that book_of builds by, the file
// extension and the label in the tables; path stays empty until main has written the book.
struct format_book {
    const char *name;
    std::string path;
    const char *gnome; // the GNOME thumbnailer for the format, or nullptr
};

// Returns the bytes of a sample book with the given cover; nothing is written to disk here. Any
// name other than "epub" and "fb2" falls through to the MOBI builder, where only "azw3" sets the
// flag of sample_mobi_params.
std::string book_of(const char *format, const std::string &cover) {
    std::string f = format;
    if (f == "epub") {
        ebgen::epub_params p = ebgen::sample_epub3_params();
        p.cover = cover;
        return ebgen::build_epub(p);
    }
    if (f == "fb2") {
        ebgen::fb2_params p = ebgen::sample_fb2_params();
        p.cover = cover;
        return ebgen::build_fb2(p);
    }
    ebgen::mobi_params p = ebgen::sample_mobi_params(f == "azw3");
    p.cover = cover;
    return ebgen::build_mobi(p);
}

std::string cover_picture(int width, int height) {
    ebgen::picture_params p;
    p.width = width;
    p.height = height;
    return ebgen::make_picture(p);
}

// Takes its own copy, so sorting leaves the caller's samples in order. An even count gives the
// upper of the two middle values: 21 samples pick index 10, 4 samples pick index 2. The list must
// not be empty, which main ensures by keeping runs at 1 or more.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

// One ebook_thumbnail call; aborts the benchmark when it fails.
void library_thumbnail(const std::string &path) {
    size_t len = 0;
    unsigned char *png = ebook_thumbnail(path.c_str(), 256, "png", &len);
    if (!png) {
        std::fprintf(stderr, "ebook_thumbnail %s: %s\n", path.c_str(), ebook_last_error());
        std::exit(1);
    }
    ebook_free_string(reinterpret_cast<char *>(png));
}

// The baseline: the cover's bytes, then libvips's own thumbnail of them.
void plain_vips_thumbnail(const std::string &path) {
    size_t len = 0;
    unsigned char *cover = ebook_cover(path.c_str(), &len, nullptr, 0);
    VipsImage *thumb = nullptr;
    void *png = nullptr;
    size_t png_len = 0;
    // The chain stops at the first failure, since each step needs the result of the one before.
    // VIPS_SIZE_DOWN only ever shrinks, and the 256 x 256 box keeps the proportions: a 1,200 x
    // 1,800 cover becomes about 171 x 256.
    if (!cover ||
        vips_thumbnail_buffer(cover, len, &thumb, 256, "height", 256, "size", VIPS_SIZE_DOWN,
                              nullptr) != 0 ||
        vips_pngsave_buffer(thumb, &png, &png_len, nullptr) != 0) {
        std::fprintf(stderr, "baseline %s failed: %s\n", path.c_str(), vips_error_buffer());
        std::exit(1);
    }
    // The PNG buffer was allocated by libvips with GLib, hence g_free. The image is released
    // before the cover because vips_thumbnail_buffer does not copy its input, so the cover's bytes
    // must outlive the image.
    g_free(png);
    g_object_unref(thumb);
    ebook_free_string(reinterpret_cast<char *>(cover));
}

// ms is set once the child has been waited for, whatever its exit status, and stays 0 when the
// fork or the wait fails; read it only when ok is true.
struct process_result {
    bool ok = false;
    double ms = 0;
};

// Runs argv as a child process and times it.
process_result run_process(const std::vector<std::string> &argv) {
    // The pointers refer into argv's strings, which outlive the call; execvp wants a mutable type
    // but does not write to them, and needs the null pointer at the end.
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // Started before the fork, so the figure covers process creation, program loading, the work
    // and the exit.
    auto t0 = clock_type::now();
    pid_t pid = ::fork();
    // execvp returns only on failure. The child then leaves through _exit, which does not flush
    // the copy of the parent's stdio buffers a second time; status 127 makes ok false in the
    // parent.
    if (pid == 0) {
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    process_result r;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
        r.ms = ms_since(t0);
        r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return r;
}

// Gives up at the first failed run and returns -1, which no measured time can be.
double median_process_ms(const std::vector<std::string> &argv, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        process_result r = run_process(argv);
        if (!r.ok)
            return -1;
        times.push_back(r.ms);
    }
    return median(times);
}

// Asks the shell, whose "command -v" exits with 0 when it can resolve the name. The name goes into
// the command unquoted, so it must be a plain word, as those in main's table are.
bool on_path(const char *program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The median ms of ebook_thumbnail per book, for the process rows.
std::vector<double> library_rows(const std::vector<format_book> &books, int runs) {
    std::vector<double> medians;
    std::printf("%-6s %16s %24s %8s\n", "format", "ebook_thumbnail", "ebook_cover + libvips",
                "ratio");
    for (const auto &b : books) {
        std::vector<double> ours, base;
        library_thumbnail(b.path); // warm up: libvips started, file cached
        plain_vips_thumbnail(b.path);
        // The two calls alternate within each run, so a slow spell of the machine falls on both.
        for (int i = 0; i < runs; ++i) {
            auto t0 = clock_type::now();
            library_thumbnail(b.path);
            ours.push_back(ms_since(t0));
            t0 = clock_type::now();
            plain_vips_thumbnail(b.path);
            base.push_back(ms_since(t0));
        }
        // A ratio below 1 means ebook_thumbnail is the faster: 4 ms against 8 ms prints 0.50x.
        double a = median(ours), c = median(base);
        medians.push_back(a);
        std::printf("%-6s %13.2f ms %21.2f ms %7.2fx\n", b.name, a, c, a / c);
    }
    return medians;
}

// library_ms must come from library_rows over the same list, because both are indexed by the same
// i.
void process_rows(const std::vector<format_book> &books, const std::vector<double> &library_ms,
                  const std::string &cli, const std::string &tmp, int runs) {
    std::printf("\nAgainst the GNOME thumbnailer (a process per thumbnail): the library's call\n"
                "in a running host, and the tool's process as a desktop runs it:\n");
    std::printf("%-6s %12s %10s %10s %10s %11s\n", "format", "GNOME", "library", "lib/GNOME",
                "tool", "tool/GNOME");
    for (size_t i = 0; i < books.size(); ++i) {
        const format_book &b = books[i];
        double tool =
            median_process_ms({cli, "thumbnail", "-s", "256", b.path, tmp + "/q.png"}, runs);
        // Stays -1 when the format has no GNOME thumbnailer, when it is not on the PATH or when a
        // run of it fails; the row then shows dashes in place of the ratios.
        double gnome = -1;
        if (b.gnome && on_path(b.gnome))
            gnome = median_process_ms({b.gnome, "-s", "256", b.path, tmp + "/g.png"}, runs);
        if (gnome > 0)
            std::printf("%-6s %9.2f ms %7.2f ms %9.2fx %7.2f ms %10.2fx\n", b.name, gnome,
                        library_ms[i], library_ms[i] / gnome, tool, tool / gnome);
        else
            std::printf("%-6s %12s %7.2f ms %10s %7.2f ms %11s\n", b.name,
                        b.gnome ? "(missing)" : "(none)", library_ms[i], "-", tool, "-");
    }
}

// Peak resident memory of argv in KiB, through the max_rss.py wrapper; -1
// when it fails.
long peak_rss_kb(const std::string &peers, std::vector<std::string> argv) {
    // The last argument is the image that the tool writes, so the figure lands beside it, as in
    // "l.png.rss".
    std::string out = argv.back() + ".rss";
    std::string cmd = "python3 '" + peers + "/max_rss.py'";
    for (const auto &a : argv)
        cmd += " '" + a + "'";
    cmd += " > '" + out + "'";
    if (std::system(cmd.c_str()) != 0)
        return -1;
    std::FILE *f = std::fopen(out.c_str(), "r");
    long kb = -1;
    if (f) {
        if (std::fscanf(f, "%ld", &kb) != 1)
            kb = -1;
        std::fclose(f);
    }
    return kb;
}

void memory_rows(const std::string &cli, const std::string &peers, const std::string &tmp) {
    std::string cover = cover_picture(6000, 9000);
    std::printf("\nPeak memory of the tool, one 256 px thumbnail of a 6,000 x 9,000 JPEG cover "
                "(%.1f MB; %.0f MB decoded at full size):\n",
                cover.size() / 1e6, 6000.0 * 9000 * 3 / 1e6);
    for (const char *format : {"epub", "fb2"}) {
        std::string path = tmp + "/large." + format;
        ebgen::write_file(path, book_of(format, cover));
        // The result is in KiB, so the 64 MB goal is 64 * 1024 = 65536. The failure value -1 has
        // to be tested first, or it would count as under the goal.
        long kb = peak_rss_kb(peers, {cli, "thumbnail", "-s", "256", path, tmp + "/l.png"});
        std::printf("%-6s peak RSS %6.1f MB %s\n", format, kb / 1024.0,
                    kb < 0           ? "(FAILED)"
                    : kb < 64 * 1024 ? "(goal: under 64 MB, met)"
                                     : "(goal: under 64 MB, MISSED)");
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: bench_thumbnail TMPDIR [--cli PATH] [--peers DIR] [--runs N]\n");
        return 2;
    }
    std::string tmp = argv[1], cli, peers = "bench/peers";
    int runs = 21;
    // Options come in pairs: an unknown one is skipped with its value, and a last one without a
    // value is ignored. A --runs value that is no number reads as 0 and is raised to 1.
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--cli") == 0)
            cli = argv[i + 1];
        else if (std::strcmp(argv[i], "--peers") == 0)
            peers = argv[i + 1];
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    if (vips_init(argv[0]) != 0)
        return 1;
    // libvips can reuse the results of recent operations; with the cache at 0, repeated runs on
    // the same cover do the work again.
    vips_cache_set_max(0);
    std::string cover = cover_picture(1200, 1800);
    std::vector<format_book> books = {{"epub", "", "gnome-epub-thumbnailer"},
                                      {"fb2", "", nullptr},
                                      {"mobi", "", "gnome-mobi-thumbnailer"},
                                      {"azw3", "", "gnome-mobi-thumbnailer"}};
    // By reference, so that the path is kept in the list. Every format gets the same cover, which
    // keeps the rows comparable.
    for (auto &b : books) {
        b.path = tmp + "/cover." + b.name;
        ebgen::write_file(b.path, book_of(b.name, cover));
    }
    std::printf("Thumbnails, 256 px PNG of a 1,200 x 1,800 JPEG cover (%zu bytes), median of "
                "%d:\n",
                cover.size(), runs);
    std::vector<double> library_ms = library_rows(books, runs);
    // Without --cli there is no tool to start, so only the in-process table is printed.
    if (!cli.empty()) {
        process_rows(books, library_ms, cli, tmp, runs);
        memory_rows(cli, peers, tmp);
    }
    return 0;
}
