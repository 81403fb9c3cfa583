// SPDX-License-Identifier: MIT
// Internal C++ helpers shared by the library's modules: ownership of C
// allocations and the guard that keeps exceptions inside the C boundary.
#ifndef QUELVANT_EB_SUPPORT_H
#define QUELVANT_EB_SUPPORT_H

#include "eb_internal.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>
#include <unistd.h>

namespace quelvant {

struct free_deleter {
    void operator()(void *p) const noexcept { std::free(p); }
};

// A C-allocated block owned until release().
template <class T> using c_ptr = std::unique_ptr<T, free_deleter>;
using c_str = c_ptr<char>;

// A file descriptor closed on scope exit.
class unique_fd {
  public:
    explicit unique_fd(int fd = -1) noexcept : fd_(fd) {}
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    unique_fd(unique_fd &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    unique_fd &operator=(unique_fd &&other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    ~unique_fd() { reset(); }
    int release() noexcept {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() noexcept {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

  private:
    int fd_;
};

// The record of one request, released on every path.
struct meta_record {
    eb_meta meta;
    meta_record() { eb_meta_init(&meta); }
    meta_record(const meta_record &) = delete;
    meta_record &operator=(const meta_record &) = delete;
    ~meta_record() { eb_meta_free(&meta); }
};

// Runs body and returns its result. An exception (only exhausted memory can
// raise one in this library) becomes `failure` with "out of memory" in the
// slot, so nothing ever unwinds into a C caller.
template <class R, class F> R guarded(R failure, F &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        eb_set_error("out of memory");
    } catch (...) {
        eb_set_error("internal error");
    }
    return failure;
}

// Heap copy of n bytes with a NUL after them, or NULL when memory runs out.
inline char *dup_bytes(const char *s, size_t n) noexcept {
    char *p = static_cast<char *>(std::malloc(n + 1));
    if (p) {
        if (n)
            __builtin_memcpy(p, s, n);
        p[n] = '\0';
    }
    return p;
}

// Replaces *slot with value, freeing the old text.
inline void replace_str(char *&slot, char *value) noexcept {
    std::free(slot);
    slot = value;
}

} // namespace quelvant

#endif
