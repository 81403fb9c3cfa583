// SPDX-License-Identifier: MIT
// Growth check: every family of hostile inputs (gen/hostile_gen.h) is read at
// sizes N, 2N, 4N and 8N, and the time of each size is divided by the time of
// the size before it. A linear reader stays near 2 per doubling; one that
// rescans the rest of the document per element goes towards 4. Exits 1 when
// any ratio passes the limit.
//   bench_growth [--limit R] [--scale F] [FAMILY-SUBSTRING...]
// F multiplies every family's N (default 1).
#include "eb_internal.h"
#include "fb2_gen.h"
#include "gen_common.h"
#include "hostile_gen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

struct family {
    std::string name;
    size_t base; // N
    std::function<std::string(size_t)> make;
    std::function<void(const std::string &)> run;
};

// Keeps the optimiser from dropping a result.
volatile size_t g_sink = 0;

void read_book(int (*reader)(const char *, size_t, eb_meta *, int), const std::string &bytes) {
    eb_meta m;
    eb_meta_init(&m);
    g_sink = g_sink + static_cast<size_t>(reader(bytes.data(), bytes.size(), &m, 1));
    eb_meta_free(&m);
}

// The full record of a book file: the path is the family's input.
void full_record(const std::string &path) {
    char *json = ebook_metadata(path.c_str());
    g_sink = g_sink + (json ? std::strlen(json) : 0);
    ebook_free_string(json);
}

// Writes bytes to a file of the run's own directory and returns its path.
std::string book_file(const std::string &bytes, const char *ext) {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/bench_growth_XXXXXX";
        const char *made = mkdtemp(tmpl);
        return std::string(made ? made : "/tmp");
    }();
    std::string path = dir + "/book" + ext;
    if (!ebgen::write_file(path, bytes))
        std::fprintf(stderr, "bench_growth: cannot write %s\n", path.c_str());
    return path;
}

void plan(const std::string &files_json, const char *pattern) {
    char *p = ebook_rename_plan(files_json.c_str(), pattern);
    g_sink = g_sink + (p ? std::strlen(p) : 0);
    ebook_free_string(p);
}

// Every scanner call a reader makes, on one range; eb_tag_text decodes the
// element's entities.
void scan_markup(const std::string &text) {
    const char *b = text.data(), *e = b + text.size();
    const char *tag = eb_find_tag(b, e, "t");
    const char *close = tag ? eb_find_close(tag + 1, e, "t") : nullptr;
    char value[64];
    int rc = eb_attr_val(b, e, "id", value, sizeof value);
    char *inner = eb_tag_text(b, text.size(), "t");
    g_sink = g_sink + (close ? 1u : 0u) + static_cast<size_t>(rc) + (inner ? 1u : 0u);
    std::free(inner);
}

std::vector<family> families() {
    using ebgen::markup_family;
    using ebgen::opf_family;
    std::vector<family> all;
    auto epub = [](const std::string &b) { read_book(eb_parse_epub, b); };
    auto fb2 = [](const std::string &b) { read_book(eb_parse_fb2, b); };
    for (const auto &[f, name] : ebgen::opf_families()) {
        auto make = [f = f](size_t n) { return ebgen::hostile_opf_epub(f, n); };
        all.push_back({std::string("epub opf: ") + name, 20000, make, epub});
        // The full record keeps a node per element: its sizes start past the
        // point (about 100,000 nodes) where the allocator's way of serving
        // the node table changes, a one-time step in cost that is no growth.
        all.push_back({std::string("epub opf, full record: ") + name,
                       f == opf_family::items ? 160000u : 20000u,
                       [make](size_t n) { return book_file(make(n), ".epub"); }, full_record});
    }
    for (const auto &[f, name] : ebgen::manifest_families())
        all.push_back({std::string("epub drm: ") + name, 20000,
                       [f = f](size_t n) { return ebgen::hostile_manifest_epub(f, n); }, epub});
    for (const auto &[f, name] : ebgen::fb2_families()) {
        auto make = [f = f](size_t n) { return ebgen::hostile_fb2(f, n); };
        all.push_back({std::string("fb2: ") + name, 20000, make, fb2});
        all.push_back({std::string("fb2, full record: ") + name, 20000,
                       [make](size_t n) { return book_file(make(n), ".fb2"); }, full_record});
    }
    // The scanner runs at memory speed over one long tag; its sizes start past
    // the per-core cache, so that a doubling does not also move the text out
    // of a faster cache.
    for (const auto &[f, name] : ebgen::markup_families())
        all.push_back({std::string("markup: ") + name,
                       f == markup_family::long_attributes ? 200000u : 50000u,
                       [f = f](size_t n) { return ebgen::hostile_markup(f, n); }, scan_markup});
    all.push_back({"mobi: EXTH records", 20000, ebgen::mobi_with_exth_records,
                   [](const std::string &b) { read_book(eb_parse_mobi, b); }});
    all.push_back({"rename: unmatched '{' in the template", 200000, ebgen::unmatched_brace_template,
                   [](const std::string &t) { plan("[{\"title\":\"A\"}]", t.c_str()); }});
    all.push_back({"rename: colliding names", 5000,
                   [](size_t n) { return ebgen::colliding_books_json(n, false); },
                   [](const std::string &j) { plan(j, nullptr); }});
    all.push_back({"rename: colliding names, not UTF-8", 5000,
                   [](size_t n) { return ebgen::colliding_books_json(n, true); },
                   [](const std::string &j) { plan(j, nullptr); }});
    return all;
}

// Seconds of one run: the best of five rounds, each repeating the run until
// it has taken at least 20 ms, so that short runs are not lost in the noise.
double time_run(const family &f, const std::string &input) {
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        int reps = 0;
        auto start = clock_type::now();
        double elapsed = 0;
        do {
            f.run(input);
            ++reps;
            elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
        } while (elapsed < 0.02);
        best = std::min(best, elapsed / reps);
    }
    return best;
}

bool wanted(const family &f, const std::vector<std::string> &filters) {
    if (filters.empty())
        return true;
    for (const auto &s : filters)
        if (f.name.find(s) != std::string::npos)
            return true;
    return false;
}

} // namespace

int main(int argc, char **argv) {
    double limit = 2.5;
    double scale = 1;
    std::vector<std::string> filters;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc)
            limit = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc)
            scale = std::atof(argv[++i]);
        else
            filters.push_back(argv[i]);
    }
    std::printf("%-52s %8s %11s %7s %7s %7s %7s\n", "family", "N", "t(N) ms", "2N/N", "4N/2N",
                "8N/4N", "worst");
    int failed = 0;
    for (const family &f : families()) {
        if (!wanted(f, filters))
            continue;
        const size_t n = std::max<size_t>(1, static_cast<size_t>(f.base * scale));
        double t[4];
        for (int k = 0; k < 4; ++k)
            t[k] = time_run(f, f.make(n << k));
        double worst = 0;
        std::printf("%-52s %8zu %11.3f", f.name.c_str(), n, t[0] * 1e3);
        for (int k = 1; k < 4; ++k) {
            double r = t[k] / t[k - 1];
            worst = std::max(worst, r);
            std::printf(" %7.2f", r);
        }
        bool ok = worst <= limit;
        failed += ok ? 0 : 1;
        std::printf(" %7.2f%s\n", worst, ok ? "" : "  FAIL");
        std::fflush(stdout);
    }
    std::printf("%s: every ratio per doubling %s %.2f\n", failed ? "FAIL" : "OK",
                failed ? "must stay <=" : "<=", limit);
    return failed ? 1 : 0;
}
