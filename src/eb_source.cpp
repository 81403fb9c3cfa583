// SPDX-License-Identifier: MIT
#include "eb_source.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace quelvant {

bool memory_source::read(uint64_t off, size_t n, void *dst) noexcept {
    if (!range_inside(len_, off, n))
        return false;
    // An empty source may hold a null pointer, which memcpy must not get even for zero bytes.
    if (n)
        std::memcpy(dst, data_ + off, n);
    return true;
}

const char *memory_source::view(uint64_t off, size_t n) const noexcept {
    return range_inside(len_, off, n) ? data_ + off : nullptr;
}

bool file_source::read(uint64_t off, size_t n, void *dst) noexcept {
    // A request outside the size fails without setting failed_, which is kept for reads that
    // should have succeeded.
    if (!range_inside(size_, off, n))
        return false;
    auto *out = static_cast<char *>(dst);
    size_t done = 0;
    // pread may return less than asked: with n 10 and got 6, the next pass asks for 4 at off + 6.
    while (done < n) {
        ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(off + done));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means end of file; without this exit the loop would never finish.
        if (got <= 0) {
            failed_ = true;
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

} // namespace quelvant
