// SPDX-License-Identifier: MIT
#include "eb_source.h"
#include "quelvant_ebook.h"

namespace quelvant {

callback_source::callback_source(const ebook_reader &r) noexcept : reader_(r), size_(r.size) {}

bool callback_source::read(uint64_t off, size_t n, void *dst) noexcept {
    // After a failure the host is not asked again: its answers no longer
    // count, and a remote store should not be sent more requests.
    if (failed_ || !range_inside(size_, off, n))
        return false;
    auto *out = static_cast<char *>(dst);
    size_t done = 0;
    while (done < n) {
        long long got = reader_.read(reader_.ctx, off + done, n - done, out + done);
        if (got <= 0 || static_cast<unsigned long long>(got) > n - done) {
            failed_ = true;
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

} // namespace quelvant
