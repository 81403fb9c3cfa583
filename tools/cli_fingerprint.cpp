// SPDX-License-Identifier: MIT
#include "cli_fingerprint.h"

#include "cli_hash.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <unistd.h>
#include <vector>

namespace qcli {

namespace {

constexpr size_t read_size = 1 << 20;
constexpr off_t sample_size = 1024;

// KOReader walks i from -1 to 10 over 1024 << 2i; the shift by -2 wraps to 30
// in its 32-bit arithmetic and overflows to 0, so the first sample is at 0.
constexpr std::array<off_t, 12> sample_offsets = [] {
    std::array<off_t, 12> a{};
    for (size_t i = 1; i < a.size(); ++i)
        a[i] = off_t{1024} << (2 * (i - 1));
    return a;
}();

std::string hex(std::string_view digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : digest) {
        auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// Feeds the parts of the samples that lie in the piece [at, at + n) of the
// file. The samples do not overlap and come in file order, so feeding them as
// the file streams by gives the digest of the samples in their order.
void feed_samples(digest &md5, const char *piece, off_t at, size_t n) {
    off_t end = at + static_cast<off_t>(n);
    for (off_t start : sample_offsets) {
        off_t from = std::max(start, at);
        off_t to = std::min(start + sample_size, end);
        if (from < to)
            md5.update(std::string_view(piece + (from - at), static_cast<size_t>(to - from)));
    }
}

struct fd_closer {
    int fd;
    ~fd_closer() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::optional<file_fingerprint> fingerprint_file(const std::string &path, std::string &error) {
    // O_NONBLOCK: a FIFO given a book's name must not stall the index.
    fd_closer f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    file_fingerprint out;
    if (f.fd < 0 || ::fstat(f.fd, &out.st) != 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(out.st.st_mode)) {
        error = "not a regular file";
        return std::nullopt;
    }
    thread_local std::vector<char> buffer(read_size);
    digest sha(digest_kind::sha256);
    digest md5(digest_kind::md5);
    off_t at = 0;
    for (;;) {
        ssize_t n = ::read(f.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::string("cannot read: ") + std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0)
            break;
        sha.update(std::string_view(buffer.data(), static_cast<size_t>(n)));
        feed_samples(md5, buffer.data(), at, static_cast<size_t>(n));
        at += n;
    }
    out.sha256 = hex(sha.finish());
    out.partial_md5 = hex(md5.finish());
    return out;
}

} // namespace qcli
