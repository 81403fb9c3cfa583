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

// Throws bad_alloc for a null result of the C allocator (or of a C
// function whose only null result is exhausted memory).
template <class T> T *or_throw(T *p) {
    if (!p)
        throw std::bad_alloc();
    return p;
}

// Heap copy of s with a NUL after it. Throws bad_alloc.
inline c_str copy_text(std::string_view s) {
    c_str p(or_throw(static_cast<char *>(std::malloc(s.size() + 1))));
    if (!s.empty())
        __builtin_memcpy(p.get(), s.data(), s.size());
    p.get()[s.size()] = '\0';
    return p;
}

// Replaces *slot with value, freeing the old text.
inline void replace_str(char *&slot, c_str value) noexcept {
    std::free(slot);
    slot = value.release();
}

// Copies s into out (out_size bytes, at least 1), cut to out_size - 1 bytes.
inline void copy_cut(char *out, size_t out_size, std::string_view s) noexcept {
    size_t n = s.size() < out_size - 1 ? s.size() : out_size - 1;
    if (n)
        __builtin_memcpy(out, s.data(), n);
    out[n] = '\0';
}

// An eb_buf owned by its scope, whose growth throws bad_alloc.
class owned_buf {
  public:
    owned_buf() noexcept { eb_buf_init(&buf_); }
    owned_buf(const owned_buf &) = delete;
    owned_buf &operator=(const owned_buf &) = delete;
    ~owned_buf() { eb_buf_free(&buf_); }

    eb_buf *get() noexcept { return &buf_; }
    const eb_buf *get() const noexcept { return &buf_; }
    size_t size() const noexcept { return buf_.len; }
    char *data() noexcept { return buf_.data; }
    // Room for need bytes, the NUL included.
    void reserve(size_t need) {
        if (eb_buf_reserve(&buf_, need) != 0)
            throw std::bad_alloc();
    }
    void append(std::string_view s) {
        if (eb_buf_append(&buf_, s.data(), s.size()) != 0)
            throw std::bad_alloc();
    }
    // The text ("" when nothing was appended); the buffer is empty afterwards.
    c_str release() {
        if (!buf_.data)
            return copy_text("");
        c_str text(buf_.data);
        eb_buf_init(&buf_);
        return text;
    }

  private:
    eb_buf buf_;
};

// Runs body and returns its result. An exception (only exhausted memory can
// raise one in this library) becomes `failure` with oom_message in the slot,
// so nothing ever unwinds into a C caller. Each extern "C" function whose
// body can throw is one guarded call.
template <class R, class F>
R guarded(R failure, F &&body, const char *oom_message = "out of memory") noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        eb_set_error("%s", oom_message);
    } catch (...) {
        eb_set_error("internal error");
    }
    return failure;
}

} // namespace quelvant

#endif
