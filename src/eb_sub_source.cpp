// SPDX-License-Identifier: MIT
#include "eb_sub_source.h"

#include <algorithm>
#include <cstring>

namespace quelvant {

namespace {

constexpr size_t k_window = 2 * forward_source::k_max_read;

bool in_range(uint64_t size, uint64_t off, size_t n) {
    return off <= size && n <= size - off;
}

} // namespace

bool range_source::read(uint64_t off, size_t n, void *dst) noexcept {
    return in_range(len_, off, n) && src_.read(base_ + off, n, dst);
}

const char *range_source::view(uint64_t off, size_t n) const noexcept {
    return in_range(len_, off, n) ? src_.view(base_ + off, n) : nullptr;
}

bool prefixed_range_source::read(uint64_t off, size_t n, void *dst) noexcept {
    if (in_range(prefix_.size(), off, n)) {
        if (n)
            std::memcpy(dst, prefix_.data() + off, n);
        return true;
    }
    return range_.read(off, n, dst);
}

const char *prefixed_range_source::view(uint64_t off, size_t n) const noexcept {
    if (in_range(prefix_.size(), off, n))
        return prefix_.data() + off;
    return range_.view(off, n);
}

const char *block_source::view(uint64_t off, size_t n) const noexcept {
    if (const char *v = src_.view(off, n))
        return v;
    if (off >= start_ && n <= len_ && off - start_ <= len_ - n)
        return data_ + (off - start_);
    return nullptr;
}

char *block_source::room_for(size_t want) {
    return want <= sizeof inline_ ? inline_ : store_.reserve(want);
}

bool block_source::read(uint64_t off, size_t n, void *dst) noexcept {
    const uint64_t size = src_.size();
    if (!in_range(size, off, n))
        return false;
    if (!view(off, n)) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(std::max(n, next_), size - off));
        char *block = nullptr;
        try {
            block = room_for(want);
        } catch (...) {
            return src_.read(off, n, dst);
        }
        len_ = 0;
        if (!src_.read(off, want, block))
            return src_.read(off, n, dst);
        data_ = block;
        start_ = off;
        len_ = want;
        next_ = block_;
    }
    if (n)
        std::memcpy(dst, view(off, n), n);
    return true;
}

// A source smaller than the window never needs more of it than its size: a
// cover's few kilobytes take no 128 KiB block, which the allocator would map
// and return at every book.
forward_source::forward_source(uint64_t size)
    : size_(size), cap_(static_cast<size_t>(std::min<uint64_t>(size, k_window))),
      window_(new char[cap_]) {}

// Produces until the window holds the bytes up to end, dropping what lies
// before the window's start. Each call to produce asks for what is missing
// and at least step_ bytes, which starts small and doubles up to the window:
// a reader of a few kilobytes costs a few kilobytes of inflating, and one
// that reads on costs at most twice what it reads.
bool forward_source::fill_to(uint64_t end) noexcept {
    while (start_ + len_ < end) {
        if (len_ == cap_) { // a skip: nothing before end is wanted again
            start_ += len_;
            len_ = 0;
        }
        const uint64_t missing = end - (start_ + len_);
        const size_t room = cap_ - len_;
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(room, std::max<uint64_t>(missing, step_)));
        size_t got = produce(window_.get() + len_, want);
        if (got == 0)
            return false;
        len_ += got;
        step_ = std::min(step_ * 2, k_window);
    }
    return true;
}

bool forward_source::read(uint64_t off, size_t n, void *dst) noexcept {
    if (!in_range(size_, off, n) || n > k_max_read || off < start_)
        return false;
    // Pass over what lies before off, then keep the window from off on.
    if (!fill_to(off))
        return false;
    size_t drop = static_cast<size_t>(off - start_);
    std::memmove(window_.get(), window_.get() + drop, len_ - drop);
    len_ -= drop;
    start_ = off;
    if (!fill_to(off + n))
        return false;
    if (n)
        std::memcpy(dst, window_.get(), n);
    return true;
}

} // namespace quelvant
