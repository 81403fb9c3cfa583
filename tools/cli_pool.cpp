// SPDX-License-Identifier: MIT
#include "cli_pool.h"

#include "cli_json.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sched.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace qcli {

unsigned default_jobs() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

unsigned terminal_columns(int fd) {
    struct winsize ws {};
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 0;
}

namespace {

// A one-line bar on standard error, drawn only when standard error is a
// terminal and the work has taken longer than a moment.
class progress_bar {
  public:
    explicit progress_bar(size_t total) : total_(total), enabled_(::isatty(STDERR_FILENO) == 1) {}

    static constexpr auto delay = std::chrono::milliseconds(300);
    static constexpr auto period = std::chrono::milliseconds(100);

    bool enabled() const { return enabled_; }

    void draw(size_t done) {
        unsigned columns = terminal_columns(STDERR_FILENO);
        if (columns == 0)
            columns = 80;
        char counts[64];
        std::snprintf(counts, sizeof counts, " %zu/%zu books", done, total_);
        std::string line = "\r";
        size_t text = std::char_traits<char>::length(counts);
        if (columns > text + 8) {
            size_t bar = std::min<size_t>(columns - text - 3, 50);
            size_t filled = total_ ? bar * done / total_ : bar;
            line += '[';
            line.append(filled, '#');
            line.append(bar - filled, '.');
            line += ']';
        }
        line += counts;
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        drawn_ = true;
    }

    void clear() {
        if (drawn_)
            std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }

  private:
    size_t total_;
    bool enabled_;
    bool drawn_ = false;
};

} // namespace

std::vector<std::optional<std::string>> read_entries(const std::vector<std::string> &paths,
                                                     unsigned jobs) {
    std::vector<std::optional<std::string>> entries(paths.size());
    if (paths.empty())
        return entries;
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::mutex mutex;
    std::condition_variable all_done;
    unsigned workers = std::min<size_t>(jobs ? jobs : 1, paths.size());
    unsigned finished = 0;

    auto work = [&] {
        for (size_t i = next++; i < paths.size(); i = next++) {
            try {
                entries[i] = take_text(eb_scan_entry(paths[i].c_str()));
            } catch (...) {
                entries[i].reset(); // our own copy ran out of memory
            }
            ++done;
        }
        std::lock_guard lock(mutex);
        ++finished;
        all_done.notify_one();
    };
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (unsigned t = 0; t < workers; ++t)
        threads.emplace_back(work);

    progress_bar bar(paths.size());
    std::unique_lock lock(mutex);
    auto over = [&] { return finished == workers; };
    if (bar.enabled() && !all_done.wait_for(lock, progress_bar::delay, over)) {
        do
            bar.draw(done.load());
        while (!all_done.wait_for(lock, progress_bar::period, over));
        bar.clear();
    }
    all_done.wait(lock, over);
    lock.unlock();
    threads.clear();
    return entries;
}

} // namespace qcli
