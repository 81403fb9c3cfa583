// SPDX-License-Identifier: MIT
// Work done on several threads and handed back in its order: the calling
// thread consumes result i while the workers already produce the next ones.
#ifndef QUELVANT_CLI_ORDERED_H
#define QUELVANT_CLI_ORDERED_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace qcli {

// Calls produce(i) for every i below n on up to jobs threads, and consume(i,
// result) on the calling thread in the order of i. Workers run at most a
// window of items ahead of the consumer, so memory stays bounded however slow
// consuming is. An exception from either side stops the workers and is
// thrown again here. Hand-overs are per-slot atomic flags: a thread sleeps
// only when it must wait, so small items do not pay for a lock each.
template <class Result, class Produce, class Consume>
void ordered_parallel(size_t n, unsigned jobs, Produce produce, Consume consume) {
    if (n == 0)
        return;
    struct slot {
        std::atomic<bool> ready{false};
        std::optional<Result> result;
        std::exception_ptr error;
    };
    const size_t workers = std::min<size_t>(jobs ? jobs : 1, n);
    const size_t window = 64 * workers + 256;
    std::unique_ptr<slot[]> slots(new slot[n]);
    std::atomic<size_t> next{0}, consumed{0};
    std::atomic<bool> stop{false};

    auto work = [&] {
        for (size_t i; !stop.load(std::memory_order_relaxed) && (i = next++) < n;) {
            for (size_t c = consumed.load(); i >= c + window && !stop.load(); c = consumed.load())
                consumed.wait(c);
            try {
                slots[i].result.emplace(produce(i));
            } catch (...) {
                slots[i].error = std::current_exception();
            }
            slots[i].ready.store(true, std::memory_order_release);
            slots[i].ready.notify_one();
        }
    };
    std::vector<std::jthread> threads;
    auto halt = [&] {
        stop = true;
        consumed.fetch_add(window);
        consumed.notify_all();
    };
    try {
        for (size_t t = 0; t < workers; ++t)
            threads.emplace_back(work);
        for (size_t i = 0; i < n; ++i) {
            slots[i].ready.wait(false, std::memory_order_acquire);
            if (slots[i].error)
                std::rethrow_exception(slots[i].error);
            Result r = std::move(*slots[i].result);
            slots[i].result.reset();
            consumed.store(i + 1);
            if ((i + 1) % 32 == 0)
                consumed.notify_all();
            consume(i, std::move(r));
        }
    } catch (...) {
        halt();
        throw;
    }
}

} // namespace qcli

#endif
