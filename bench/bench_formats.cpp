// SPDX-License-Identifier: MIT
// Times ebook_metadata on the corpus of make_format_corpus, per format,
// against a floor measured in the same run and against the programs a user
// would run instead (pdfinfo, exiftool, calibre's ebook-meta, when
// installed), and prints one table of ratios:
//   bench_formats CORPUS_DIR [--tool PATH] [--passes N]
// floor: open the file, read its first 4 KiB and its last 64 KiB (the
// header, and the trailer or central directory a reader starts from),
// close. pdf-N and pdfx-N are N-page PDFs with a classic cross-reference
// table and with a cross-reference stream and object streams. Each figure is the median over the
// passes of the mean per file, with a warm page cache. The per-process rows time one program run
// per file: the tool's `info --full --json` against each peer.
#include "quelvant_ebook.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using clock_type = std::chrono::steady_clock;

std::vector<std::string> files_in(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                out.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

void floor_read(const std::string &path) {
    static char buf[64 * 1024];
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    fstat(fd, &st);
    off_t size = st.st_size;
    if (pread(fd, buf, 4096, 0) < 0 ||
        pread(fd, buf, sizeof buf, size > static_cast<off_t>(sizeof buf) ? size - sizeof buf : 0) <
            0)
        std::perror("pread");
    close(fd);
}

void library_read(const std::string &path) {
    char *record = ebook_metadata(path.c_str());
    if (!record)
        std::fprintf(stderr, "%s: %s\n", path.c_str(), ebook_last_error());
    ebook_free_string(record);
}

bool run_program(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status);
}

template <class F> double median_us(const std::vector<std::string> &files, int passes, F &&each) {
    std::vector<double> means;
    for (int p = 0; p < passes; ++p) {
        auto start = clock_type::now();
        for (const std::string &f : files)
            each(f);
        std::chrono::duration<double, std::micro> took = clock_type::now() - start;
        means.push_back(took.count() / static_cast<double>(files.size()));
    }
    std::sort(means.begin(), means.end());
    return means[means.size() / 2];
}

bool installed(const char *program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

struct peer {
    const char *name;
    std::vector<std::string> args; // the file goes last
};

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_formats CORPUS_DIR [--tool PATH] [--passes N]\n");
        return 2;
    }
    std::string corpus = argv[1], tool;
    int passes = 5;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--tool") == 0)
            tool = argv[i + 1];
        else if (std::strcmp(argv[i], "--passes") == 0)
            passes = std::max(1, std::atoi(argv[i + 1]));
    }
    std::vector<peer> peers;
    for (peer p : {peer{"pdfinfo", {"pdfinfo"}}, peer{"exiftool", {"exiftool", "-j", "-fast"}},
                   peer{"ebook-meta", {"ebook-meta"}}})
        if (installed(p.args[0].c_str()))
            peers.push_back(p);

    std::printf("%-9s %5s %10s %10s %7s", "format", "files", "lib us", "floor us", "x floor");
    if (!tool.empty())
        std::printf(" %10s", "tool us");
    for (const peer &p : peers)
        std::printf(" %12s", (std::string(p.name) + " x").c_str());
    std::printf("\n");
    std::map<std::string, double> lib_us;
    for (const char *group : {"fb2zip", "prc", "pdb", "cbz", "cbr", "cb7", "cbt", "pdf-2",
                              "pdf-2000", "pdfx-2", "pdfx-2000"}) {
        std::vector<std::string> files = files_in(corpus + "/" + group);
        if (files.empty())
            continue;
        library_read(files.front()); // warm the cache and the library
        double lib = median_us(files, passes, library_read);
        double floor = median_us(files, passes, floor_read);
        std::printf("%-9s %5zu %10.1f %10.1f %7.2f", group, files.size(), lib, floor, lib / floor);
        lib_us[group] = lib;
        if (!tool.empty()) {
            std::vector<std::string> few(files.begin(),
                                         files.begin() + std::min<size_t>(5, files.size()));
            double own = median_us(few, 3, [&](const std::string &f) {
                run_program({tool, "info", "--full", "--json", f});
            });
            std::printf(" %10.0f", own);
            for (const peer &p : peers) {
                bool applies =
                    std::string(p.name) != "pdfinfo" || std::string_view(group).starts_with("pdf");
                if (!applies) {
                    std::printf(" %12s", "-");
                    continue;
                }
                double theirs = median_us(few, 3, [&](const std::string &f) {
                    std::vector<std::string> args = p.args;
                    args.push_back(f);
                    run_program(args);
                });
                std::printf(" %12.2f", theirs / own);
            }
        }
        std::printf("\n");
    }
    for (const char *form : {"pdf", "pdfx"}) {
        double two = lib_us[std::string(form) + "-2"], many = lib_us[std::string(form) + "-2000"];
        if (two > 0 && many > 0)
            std::printf("\nPDF metadata (%s), 2,000 pages against 2: %.2fx (goal: at most 2x)",
                        form[3] ? "cross-reference stream, object streams" : "classic table",
                        many / two);
    }
    std::printf("\n");
    std::printf("x floor: library time / floor time; peer x: the peer's time per file / the "
                "tool's, one process per file each.\n");
    return 0;
}
