// SPDX-License-Identifier: MIT
// Many threads calling every operation at once, on the same and on different
// books. Each thread checks that results are those of a single-threaded run
// and that its error slot holds its own message. The ThreadSanitizer build of
// the test command runs this longer (EBOOK_STRESS_SECONDS).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "samples.h"
#include "test_util.h"

namespace {

using testutil::take;
using testutil::temp_dir;

// Runs sixteen threads over the library's C calls on one shared set of sample books until a
// deadline passes. The expected strings are collected first, on the main thread, and the workers
// compare their own results against them. Books and expectations are shared, while missing paths,
// cover files and bad inputs carry the thread's number, so a message can be traced to the thread
// that caused it. Mismatches go into an atomic counter that is judged after the join.
double stress_seconds() {
    const char *s = std::getenv("EBOOK_STRESS_SECONDS");
    // Text that is not a number gives 0, and a run of 0 seconds completes no round, which fails
    // the check on operations at the end.
    return s ? std::atof(s) : 0.5;
}

struct expected_results {
    std::map<std::string, std::optional<std::string>> info;
    std::optional<std::string> scan;
};

TEST(Threads, SixteenThreadsEveryOperation) {
    temp_dir dir;
    std::vector<std::string> books;
    for (const auto &s : ebgen::sample_books())
        books.push_back(dir.write(s.name, s.bytes));
    ASSERT_FALSE(books.empty());

    expected_results want;
    for (const auto &b : books)
        want.info[b] = take(ebook_info(b.c_str()));
    // The workers later write their cover-N.out files into this same directory, so their
    // comparison holds only while a scan leaves those files out.
    want.scan = take(ebook_scan_dir(dir.path().c_str()));

    constexpr int k_threads = 16;
    std::atomic<long> operations{0};
    std::atomic<int> mismatches{0};
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(stress_seconds());
    auto worker = [&](int id) {
        std::string missing = dir.path() + "/missing-" + std::to_string(id) + ".epub";
        std::string cover = dir.path() + "/cover-" + std::to_string(id) + ".out";
        std::string plan_in = "[{\"title\":\"T" + std::to_string(id) + "\"}]";
        std::string plan_want = "[{\"from\":\"T" + std::to_string(id) +
                                ".epub\",\"to\":\"Unknown - T" + std::to_string(id) +
                                ".epub\",\"to_name\":\"Unknown - T" + std::to_string(id) +
                                ".epub\",\"rename\":false}]";
        long round = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            // Same book for every thread on even rounds, different ones on odd.
            const std::string &book = books[(round % 2 ? id + round : 0) % books.size()];
            // Each book is already a key, so operator[] finds its entry and inserts nothing into
            // the map the threads share.
            if (take(ebook_info(book.c_str())) != want.info[book])
                ++mismatches;
            if (ebook_info(missing.c_str()) != nullptr ||
                std::string(ebook_last_error()).find(missing) == std::string::npos)
                ++mismatches;
            // A failed extraction is accepted here as long as it leaves a message.
            if (ebook_extract_cover(book.c_str(), cover.c_str()) != 0 &&
                std::string(ebook_last_error()).empty())
                ++mismatches;
            if (take(ebook_scan_dir(dir.path().c_str())) != want.scan)
                ++mismatches;
            if (take(ebook_rename_plan(plan_in.c_str(), nullptr)) != plan_want)
                ++mismatches;
            std::string bad = "not json " + std::to_string(id);
            if (ebook_rename_plan(bad.c_str(), nullptr) != nullptr ||
                std::string(ebook_last_error()) != "invalid files_json")
                ++mismatches;
            operations += 6;
            ++round;
        }
    };
    std::vector<std::thread> pool;
    for (int i = 0; i < k_threads; ++i)
        pool.emplace_back(worker, i);
    for (auto &t : pool)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
    // More than 96 operations means at least 17 finished rounds over all threads, at 6 operations
    // a round.
    EXPECT_GT(operations.load(), k_threads * 6);
    std::printf("%d threads ran %ld operations\n", k_threads, operations.load());
}

} // namespace
