// SPDX-License-Identifier: MIT
// Work done on several threads and handed back in its order: the calling
// thread consumes result i while the workers already produce the next ones.
#ifndef QUELVANT_CLI_ORDERED_H
#define QUELVANT_CLI_ORDERED_H

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qcli {

// Calls produce(i) for every i below n on up to jobs threads, and consume(i,
// result) on the calling thread in the order of i. Workers run at most
// `window` items ahead of the consumer, so memory stays bounded however slow
// consuming is. An exception from either side stops the workers and is
// thrown again here.
template <class Result, class Produce, class Consume>
void ordered_parallel(size_t n, unsigned jobs, Produce produce, Consume consume) {
    if (n == 0)
        return;
    const size_t window = 4 * static_cast<size_t>(jobs ? jobs : 1) + 16;
    std::vector<std::optional<Result>> results(n);
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0, consumed = 0;
    bool stop = false;
    std::exception_ptr failure;

    auto work = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || next >= n || next < consumed + window; });
            if (stop || next >= n)
                return;
            size_t i = next++;
            lock.unlock();
            std::optional<Result> r;
            std::exception_ptr e;
            try {
                r.emplace(produce(i));
            } catch (...) {
                e = std::current_exception();
            }
            lock.lock();
            if (e && !failure)
                failure = e;
            stop = stop || e;
            results[i] = std::move(r);
            changed.notify_all();
        }
    };
    std::vector<std::jthread> threads;
    size_t workers = std::min<size_t>(jobs ? jobs : 1, n);
    for (size_t t = 0; t < workers; ++t)
        threads.emplace_back(work);

    auto halt = [&] {
        std::lock_guard lock(mutex);
        stop = true;
        changed.notify_all();
    };
    try {
        for (size_t i = 0; i < n; ++i) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return results[i].has_value() || failure; });
            if (failure)
                std::rethrow_exception(failure);
            Result r = std::move(*results[i]);
            results[i].reset();
            consumed = i + 1;
            changed.notify_all();
            lock.unlock();
            consume(i, std::move(r));
        }
    } catch (...) {
        halt();
        throw;
    }
}

} // namespace qcli

#endif
