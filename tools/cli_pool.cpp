// SPDX-License-Identifier: MIT
#include "cli_pool.h"
#include "cli_record_entry.h"

#include "cli_json.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <sched.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace qcli {

// Reads many books on several threads and gives their entries back, either as one complete list or
// as a stream. read_entries fills a vector by position while the calling thread draws a progress
// bar. stream_entries passes each entry to a sink on the calling thread, and entry_stream limits
// how far its readers run ahead of that sink. Both hand out work by a running position, and both
// join their threads before the shared state goes away.
unsigned default_jobs() {
    cpu_set_t set;
    // The affinity mask counts the processors this process may use: pinned to 2 of 16, it gets 2
    // threads. The fallback below may report 0 when the number is unknown.
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

// Returns 0 when fd is no terminal or its width is unknown, leaving the fallback to the caller.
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
        std::snprintf(counts, sizeof counts, " %zu/%zu %s", done, total_,
                      total_ == 1 ? "book" : "books");
        std::string line = "\r";
        size_t text = std::char_traits<char>::length(counts);
        if (columns > text + 8) {
            // The 3 covers both brackets and one spare column, so the line does not wrap. With 40
            // columns and " 5/10 books" (11 characters) the bar is 26 wide with 13 filled, 39
            // characters in all. The test above leaves at least 6, so the subtraction cannot go
            // below zero.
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
        // The escape sequence is written only if a bar was drawn, so short runs leave standard
        // error untouched.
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

// No exception leaves this function, which matters because it runs on worker threads, where one
// that escaped would end the program.
std::optional<std::string> read_entry(const std::string &path) {
    try {
        if (!read_as_book_object(path))
            return record_scan_entry(path);
        return take_text(eb_scan_entry(path.c_str()));
    } catch (...) {
        return std::nullopt; // our own copy ran out of memory
    }
}

// read is called from several threads at once and must keep its exceptions in, as read_entry does.
// The result has one element per path, in the same order.
std::vector<std::optional<std::string>> read_entries(const std::vector<std::string> &paths,
                                                     unsigned jobs, entry_reader read) {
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
        // Each index is claimed by exactly one worker, so writing entries[i] needs no lock; the
        // vector is never resized meanwhile.
        for (size_t i = next++; i < paths.size(); i = next++) {
            entries[i] = read(paths[i]);
            ++done;
        }
        // finished changes only under the mutex, so the waiting thread cannot miss the last
        // notification between its test and its sleep.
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
    // Work that ends within the delay shows no bar. Without a terminal the timed waits are skipped
    // and the plain wait below does it all.
    if (bar.enabled() && !all_done.wait_for(lock, progress_bar::delay, over)) {
        do
            bar.draw(done.load());
        while (!all_done.wait_for(lock, progress_bar::period, over));
        bar.clear();
    }
    all_done.wait(lock, over);
    lock.unlock();
    // Clearing the vector joins the threads.
    threads.clear();
    return entries;
}

namespace {

// Readers on several threads and the one thread that hands their entries
// on, in order or as they complete, with a bounded number in between.
class entry_stream {
  public:
    entry_stream(const path_source &next_path, unsigned jobs, bool in_order)
        : next_path_(next_path), in_order_(in_order), window_(4 * static_cast<size_t>(jobs)) {}

    void read() {
        std::unique_lock lock(mutex_);
        while (true) {
            // Without this limit fast readers would pile up entries in front of a slow sink. With
            // 8 jobs, at most 32 books are taken and not yet handed on.
            room_.wait(lock, [&] { return source_done_ || taken_ < handed_ + window_; });
            std::optional<std::string> path;
            // Called under the mutex, so the source is asked by one thread at a time and the
            // position taken below matches the order of its paths.
            if (!source_done_)
                path = next_path_();
            if (!path) {
                source_done_ = true;
                ready_.notify_all();
                return;
            }
            size_t i = taken_++;
            // The lock is released for the slow part, or the readers would work one after another.
            lock.unlock();
            std::optional<std::string> entry = read_entry(*path);
            lock.lock();
            waiting_.emplace(i, std::pair{std::move(*path), std::move(entry)});
            ready_.notify_one();
        }
    }

    void hand_on(const entry_sink &sink) {
        std::unique_lock lock(mutex_);
        while (true) {
            // The end of the source is not enough to finish: books already taken may still be in a
            // reader's hands, so handed_ must also have caught up with taken_.
            ready_.wait(lock, [&] { return next_ready() || (source_done_ && handed_ == taken_); });
            if (!next_ready())
                return;
            // In order, the next position equals the number handed on so far; otherwise the lowest
            // finished position goes first.
            auto it = in_order_ ? waiting_.find(handed_) : waiting_.begin();
            auto [path, entry] = std::move(it->second);
            waiting_.erase(it);
            ++handed_;
            room_.notify_all();
            // The sink runs unlocked so that readers carry on meanwhile, and so that stop can take
            // the mutex if the sink throws.
            lock.unlock();
            try {
                sink(path, std::move(entry));
            } catch (...) {
                stop();
                throw;
            }
            lock.lock();
        }
    }

  private:
    bool next_ready() const { return in_order_ ? waiting_.count(handed_) != 0 : !waiting_.empty(); }
    // Lets readers that wait for room wake and return. Without it, joining them after an exception
    // from the sink would never end.
    void stop() {
        std::lock_guard lock(mutex_);
        source_done_ = true;
        room_.notify_all();
    }

    const path_source &next_path_;
    bool in_order_;
    size_t window_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    // Read and not yet handed on, by position: the path and its entry.
    std::map<size_t, std::pair<std::string, std::optional<std::string>>> waiting_;
    // Both counts are guarded by mutex_, and handed_ <= taken_ <= handed_ + window_ holds
    // throughout.
    size_t taken_ = 0;
    size_t handed_ = 0;
    bool source_done_ = false;
};

} // namespace

void stream_entries(const path_source &next_path, unsigned jobs, bool in_order,
                    const entry_sink &sink) {
    // With one job all is done on the calling thread, and entries come in source order whatever
    // in_order says.
    if (jobs <= 1) {
        while (std::optional<std::string> path = next_path()) {
            std::optional<std::string> entry = read_entry(*path);
            sink(*path, std::move(entry));
        }
        return;
    }
    // Declared before the readers so that it is destroyed after they are joined, also when hand_on
    // throws.
    entry_stream stream(next_path, jobs, in_order);
    std::vector<std::jthread> readers;
    for (unsigned t = 0; t < jobs; ++t)
        readers.emplace_back([&] { stream.read(); });
    stream.hand_on(sink);
}

} // namespace qcli
