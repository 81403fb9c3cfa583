// SPDX-License-Identifier: MIT
// The loader of book files and the writer of covers.
#include "eb_file.h"
#include "eb_source.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quelvant {

namespace {

// Asks for huge pages under a large buffer: a book of a hundred megabytes
// otherwise costs tens of thousands of page faults while it is read in.
void prefer_huge_pages(char *data, size_t size) {
    constexpr size_t k_worth_it = size_t{8} << 20;
    if (size < k_worth_it)
        return;
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

// The size of the open file fd, or -1 with the slot set. A regular file's
// size is the one fstat gave; anything else is asked where its end is.
off_t file_end(int fd, const struct stat &st, bool known, const char *path) {
    off_t end = known && S_ISREG(st.st_mode) ? st.st_size : ::lseek(fd, 0, SEEK_END);
    if (end == static_cast<off_t>(-1)) {
        eb_set_error("cannot seek: %s", path);
        return -1;
    }
    if (end < 0) {
        eb_set_error("cannot stat: %s", path);
        return -1;
    }
    return end;
}

} // namespace

bool open_book(const char *path, book_file &out) {
    // O_NONBLOCK keeps a FIFO named like a book from blocking the open; the
    // size query below then refuses it.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        eb_set_error("cannot open file: %s (%s)", path, std::strerror(errno));
        return false;
    }
    unique_fd owned(fd);
    struct stat st;
    bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        eb_set_error("cannot open file: %s (%s)", path, std::strerror(EISDIR));
        return false;
    }
    off_t end = file_end(fd, st, known, path);
    if (end < 0)
        return false;
    if (static_cast<unsigned long long>(end) > EB_MAX_FILE_SIZE) {
        eb_set_error("file too large: %s", path);
        return false;
    }
    out.fd = std::move(owned);
    out.size = static_cast<size_t>(end);
    return true;
}

c_str read_buffer(size_t n) {
    // A read into memory that starts inside a cache line costs about 12% more
    // than one into memory that starts on one; malloc promises 16 bytes (a
    // large block starts 16 bytes into its page).
    constexpr size_t k_line = 64;
    if (n > SIZE_MAX - k_line)
        throw std::bad_alloc();
    const size_t rounded = n ? (n + k_line - 1) / k_line * k_line : k_line;
    return c_str(or_throw(static_cast<char *>(std::aligned_alloc(k_line, rounded))));
}

c_str load_whole(byte_source &src, const char *name) {
    const size_t size = static_cast<size_t>(src.size());
    c_str data = read_buffer(size + 1);
    prefer_huge_pages(data.get(), size);
    if (!src.read(0, size, data.get())) {
        eb_set_error("short read: %s", name);
        return nullptr;
    }
    data.get()[size] = '\0';
    return data;
}

int write_cover(const char *out_path, const unsigned char *bytes, size_t n) {
    unique_fd fd(::open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
    if (!fd) {
        eb_set_error("cannot write cover: %s (%s)", out_path, std::strerror(errno));
        return -1;
    }
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd.get(), bytes + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }
    // Some file systems report a failed write only when the file is closed.
    int closed = ::close(fd.release());
    if (done != n || closed != 0) {
        eb_set_error("short write cover");
        return -1;
    }
    return 0;
}

} // namespace quelvant

extern "C" int eb_read_file(const char *path, char **out_data, size_t *out_len) {
    using namespace quelvant;
    *out_data = nullptr;
    *out_len = 0;
    return guarded(-1, [&] {
        book_file f;
        if (!open_book(path, f))
            return -1;
        file_source src(f.fd.get(), f.size);
        c_str data = load_whole(src, path);
        if (!data)
            return -1;
        *out_data = data.release();
        *out_len = f.size;
        return 0;
    });
}
