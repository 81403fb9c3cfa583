// SPDX-License-Identifier: MIT
// Entry points for single books, the thread's error slot, the loader and the
// dispatcher that picks a format reader.
#include "eb_readers.h"
#include "eb_support.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quelvant;

namespace {

thread_local char g_err[512];

using reader_fn = int (*)(const char *, size_t, eb_meta *, int);

reader_fn reader_for_ext(const char *ext) {
    if (std::strcmp(ext, "epub") == 0)
        return eb_parse_epub;
    if (std::strcmp(ext, "fb2") == 0)
        return eb_parse_fb2;
    if (std::strcmp(ext, "mobi") == 0 || std::strcmp(ext, "azw") == 0 ||
        std::strcmp(ext, "azw3") == 0)
        return eb_parse_mobi;
    return nullptr;
}

// The reader that the content names, when the extension names none.
reader_fn reader_for_content(const char *data, size_t len) {
    if (len < 4)
        return nullptr;
    if (data[0] == 'P' && data[1] == 'K')
        return eb_parse_epub;
    if (len == 4)
        return nullptr;
    size_t head = len < 64 ? len : 64;
    if (std::strncmp(data, "<?xml", 5) == 0 || std::memchr(data, '<', head)) {
        // A NUL inside the file ends the search, as for any C string.
        if (std::strstr(data, "<FictionBook") || std::strstr(data, "<fictionbook"))
            return eb_parse_fb2;
    }
    if (len >= 68 && std::memcmp(data + 60, "BOOKMOBI", 8) == 0)
        return eb_parse_mobi;
    return nullptr;
}

// An open book file whose size has been checked against the ceiling.
struct book_file {
    unique_fd fd;
    size_t size = 0;
};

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
    // A regular file's size is the one fstat gave; anything else is asked
    // where its end is.
    off_t end = known && S_ISREG(st.st_mode) ? st.st_size : ::lseek(fd, 0, SEEK_END);
    if (end == static_cast<off_t>(-1)) {
        eb_set_error("cannot seek: %s", path);
        return false;
    }
    if (end < 0) {
        eb_set_error("cannot stat: %s", path);
        return false;
    }
    if (static_cast<unsigned long long>(end) > EB_MAX_FILE_SIZE) {
        eb_set_error("file too large: %s", path);
        return false;
    }
    out.fd = std::move(owned);
    out.size = static_cast<size_t>(end);
    return true;
}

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

int load_whole(const char *path, const book_file &f, char **out_data) {
    char *data = static_cast<char *>(std::malloc(f.size + 1));
    if (!data) {
        eb_set_error("out of memory");
        return -1;
    }
    prefer_huge_pages(data, f.size);
    file_source src(f.fd.get(), f.size);
    if (!src.read(0, f.size, data)) {
        std::free(data);
        eb_set_error("short read: %s", path);
        return -1;
    }
    data[f.size] = '\0';
    *out_data = data;
    return 0;
}

// Reads the book at path into meta. Books whose extension names a container
// format are read by position, range by range; the others are loaded whole,
// since the FB2 reader and content sniffing look at the whole text.
int read_book(const char *path, eb_meta *meta, int want_cover) {
    book_file f;
    if (!open_book(path, f))
        return -1;
    char ext[32];
    reader_fn reader = reader_for_ext(eb_ext_lower(path, ext, sizeof ext));
    if (reader == eb_parse_mobi || reader == eb_parse_epub) {
        file_source src(f.fd.get(), f.size);
        int rc = reader == eb_parse_mobi ? parse_mobi(src, meta, want_cover)
                                         : parse_epub(src, meta, want_cover);
        if (src.failed()) {
            // Whatever the reader made of missing bytes is not the book's.
            eb_meta_free(meta);
            eb_set_error("short read: %s", path);
            return -1;
        }
        return rc;
    }
    char *data = nullptr;
    if (load_whole(path, f, &data) != 0)
        return -1;
    c_str owned(data);
    f.fd.reset();
    if (!reader)
        reader = reader_for_content(data, f.size);
    if (!reader) {
        eb_set_error("unsupported ebook format: %s", path);
        return -1;
    }
    return reader(data, f.size, meta, want_cover);
}

// The record of one request, released on every path.
struct record {
    eb_meta meta;
    record() { eb_meta_init(&meta); }
    record(const record &) = delete;
    record &operator=(const record &) = delete;
    ~record() { eb_meta_free(&meta); }
};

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
    int closed = ::close(fd.get());
    fd.release();
    if (done != n || closed != 0) {
        eb_set_error("short write cover");
        return -1;
    }
    return 0;
}

} // namespace

extern "C" {

void eb_set_error(const char *fmt, ...) {
    // Formatting into a local first lets an argument point into the slot.
    char text[sizeof g_err];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n < 0)
        text[0] = '\0';
    std::memcpy(g_err, text, std::strlen(text) + 1);
}

void eb_clear_error(void) {
    g_err[0] = '\0';
}

const char *ebook_last_error(void) {
    return g_err;
}

void ebook_free_string(char *s) {
    std::free(s);
}

int eb_read_file(const char *path, char **out_data, size_t *out_len) {
    *out_data = nullptr;
    *out_len = 0;
    book_file f;
    if (!open_book(path, f) || load_whole(path, f, out_data) != 0)
        return -1;
    *out_len = f.size;
    return 0;
}

const char *eb_ext_lower(const char *path, char *out, size_t out_size) {
    static const char empty[] = "";
    if (!path || !out || out_size < 2)
        return empty;
    const char *slash = std::strrchr(path, '/');
    const char *dot = std::strrchr(path, '.');
    if (!dot || (slash && slash > dot)) {
        out[0] = '\0';
        return out;
    }
    size_t n = std::strlen(dot + 1);
    if (n > out_size - 1)
        n = out_size - 1;
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(dot[1 + i])));
    out[n] = '\0';
    return out;
}

int eb_is_ebook_ext(const char *ext) {
    return reader_for_ext(ext) != nullptr;
}

char *ebook_info(const char *path) {
    eb_clear_error();
    if (!path) {
        eb_set_error("NULL path");
        return nullptr;
    }
    return guarded<char *>(nullptr, [&]() -> char * {
        record r;
        int rc = read_book(path, &r.meta, 0);
        if (rc != 0 && !r.meta.drm)
            return nullptr;
        if (rc == 0)
            return eb_meta_to_json(&r.meta);
        // Rendering must not replace the reader's DRM message.
        char drm_message[sizeof g_err];
        std::memcpy(drm_message, g_err, sizeof drm_message);
        char *json = eb_meta_to_json(&r.meta);
        if (json)
            std::memcpy(g_err, drm_message, sizeof drm_message);
        return json;
    });
}

int ebook_extract_cover(const char *path, const char *out_path) {
    eb_clear_error();
    if (!path || !out_path) {
        eb_set_error("NULL argument");
        return -1;
    }
    return guarded(-1, [&]() -> int {
        record r;
        if (read_book(path, &r.meta, 1) != 0)
            return -1;
        if (!r.meta.cover_data || r.meta.cover_len == 0) {
            eb_set_error("no cover image found");
            return -1;
        }
        return write_cover(out_path, r.meta.cover_data, r.meta.cover_len);
    });
}

} // extern "C"
