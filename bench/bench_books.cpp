// SPDX-License-Identifier: MIT
// Times the library on the corpus of make_corpus against two floors and the
// programs a user would pick instead, all in one run, and prints one table of
// ratios (the machines are shared and noisy, so only figures measured side by
// side are compared).
//
//   bench_books CORPUS_DIR [--cli PATH] [--proc-floor PATH] [--peers DIR]
//               [--no-peers] [--no-cold] [--passes N] [--tmp DIR] [--out FILE]
//               [--label TEXT] [--real DIR] [--formats LIST] [--tool-only]
//
// --real DIR adds a group "real" per format: the EPUB, MOBI, AZW3 and FB2
// books in DIR (not its subfolders), as scripts/realbooks.py makes them from
// Debian's packages, timed as the corpus groups are, and a scan of DIR.
// --formats LIST (e.g. fb2 or epub,mobi) times only the books of those
// formats, and leaves out the scans and the rename plan.
// --tool-only times only the tool's `info --json` against the process floor
// (the rows and goal of the tool), for work on the tool's start-up.
//
// Floors, measured in the same child processes as the library calls:
//   floor1  open the file, read every byte, close;
//   floor2  open the file and read only the bytes a reader needs: for MOBI
//           the PalmDB header, the record list and record 0; for EPUB the
//           last 64 KiB (end record and central directory) and the local
//           headers and stored bytes of META-INF/container.xml and the
//           package document; for FB2 the whole file. For covers also the
//           cover's bytes, written to a file as the library writes them.
// Each measurement runs in a child process of its own (this program started
// again with --child), so its peak memory is its own.
//
// Cold figures: each book is evicted from the page cache (fdatasync, then
// POSIX_FADV_DONTNEED, checked with mincore) before every timed call of the
// library and of floor2. The tool's `info --json` is timed per book, one
// process per call, against the process floor: a program of its own
// (bench_floor_proc) that opens the book, reads its tail and exits.
#include "quelvant_ebook.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// ---------------------------------------------------------------- helpers

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string read_text(const std::string &path) {
    std::string s;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return s;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    std::fclose(f);
    return s;
}

std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= s.size()) {
        size_t end = s.find(sep, at);
        if (end == std::string_view::npos)
            end = s.size();
        out.emplace_back(s.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

std::string fmt_time(double s) {
    if (!(s >= 0))
        return "-";
    if (s < 1e-3)
        return format("%.1f us", s * 1e6);
    if (s < 1)
        return format("%.2f ms", s * 1e3);
    return format("%.2f s", s);
}

std::string fmt_size(double bytes) {
    if (bytes < 1e6)
        return format("%.0f KB", bytes / 1e3);
    if (bytes < 1e9)
        return format("%.1f MB", bytes / 1e6);
    return format("%.2f GB", bytes / 1e9);
}

std::string fmt_kb(long kb) {
    return kb > 0 ? format("%.1f MB", kb / 1024.0) : "-";
}

// Library time over floor time: 1.00 is as fast as the floor.
std::string fmt_over(double lib, double floor) {
    return lib > 0 && floor > 0 ? format("%.2f", lib / floor) : "-";
}

// Peer time over library time: how many times faster the library is.
std::string fmt_faster(double peer, double lib) {
    if (!(peer > 0 && lib > 0))
        return "-";
    double r = peer / lib;
    return format(r >= 10 ? "%.0fx" : r >= 1 ? "%.1fx" : "%.2fx", r);
}

// The VmHWM line of this process: its peak resident memory since exec, in KiB.
long peak_rss_kb() {
    std::string s = read_text("/proc/self/status");
    size_t at = s.find("VmHWM:");
    return at == std::string::npos ? -1 : std::strtol(s.c_str() + at + 6, nullptr, 10);
}

struct fd_guard {
    int fd;
    explicit fd_guard(int f) : fd(f) {}
    ~fd_guard() {
        if (fd >= 0)
            ::close(fd);
    }
    fd_guard(const fd_guard &) = delete;
    fd_guard &operator=(const fd_guard &) = delete;
};

bool pread_all(int fd, void *dst, size_t n, uint64_t off) {
    char *p = static_cast<char *>(dst);
    while (n) {
        ssize_t got = ::pread(fd, p, n, static_cast<off_t>(off));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
        off += static_cast<uint64_t>(got);
    }
    return true;
}

bool write_out(const char *path, const char *data, size_t n) {
    fd_guard fd(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.fd < 0)
        return false;
    while (n) {
        ssize_t put = ::write(fd.fd, data, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

uint16_t le16(const unsigned char *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const unsigned char *p) {
    return static_cast<uint32_t>(le16(p)) | (static_cast<uint32_t>(le16(p + 2)) << 16);
}
uint32_t be32(const unsigned char *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint16_t be16(const unsigned char *p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// The cores this process may run on (its affinity mask), which is what a run
// pinned with taskset or limited by a container really has.
unsigned cores_available() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Maps the whole file at path read-only, after prepare(fd), and returns
// use(bytes, size) (bytes null for an empty file); false when the file cannot
// be opened or mapped.
template <class Prepare, class Use> bool with_mapping(const char *path, Prepare prepare, Use use) {
    fd_guard fd(::open(path, O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0)
        return false;
    prepare(fd.fd);
    size_t size = static_cast<size_t>(st.st_size);
    if (size == 0)
        return use(nullptr, size);
    void *map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.fd, 0);
    if (map == MAP_FAILED)
        return false;
    bool result = use(static_cast<const unsigned char *>(map), size);
    ::munmap(map, size);
    return result;
}

// Drops the file's pages from the page cache; true when mincore then finds
// none of them resident.
bool evict(const char *path) {
    auto drop = [](int fd) {
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    };
    return with_mapping(path, drop, [](const unsigned char *bytes, size_t size) {
        if (!bytes)
            return true;
        size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> resident((size + page - 1) / page);
        void *start = const_cast<unsigned char *>(bytes);
        bool none = ::mincore(start, size, resident.data()) == 0;
        for (unsigned char r : resident)
            none &= (r & 1) == 0;
        return none;
    });
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// ---------------------------------------------------------------- floors

// Buffers that outlive one call, as a tuned reader's would: the floor pays
// for the reads, not for the allocator.
std::vector<unsigned char> g_a, g_b;

// A reused buffer of at least n bytes that starts on a cache line, as the
// library's own read buffers do: the kernel copies into a line-aligned
// destination faster, and a floor must not be slower than the library's way.
unsigned char *buffer(std::vector<unsigned char> &v, size_t n) {
    constexpr size_t k_line = 64;
    if (v.size() < n + k_line)
        v.resize(n + k_line);
    auto at = reinterpret_cast<uintptr_t>(v.data());
    return v.data() + ((k_line - at % k_line) % k_line);
}

bool floor_every_byte(const char *path) {
    fd_guard fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0)
        return false;
    unsigned char *chunk = buffer(g_a, 1 << 20);
    for (;;) {
        ssize_t got = ::read(fd.fd, chunk, 1 << 20);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
    }
}

// The stored bytes of one member whose local header is at `local`.
// The member's stored bytes, read into `into`; null when they cannot be.
const unsigned char *read_member(int fd, uint64_t local, uint64_t comp,
                                 std::vector<unsigned char> &into) {
    unsigned char lh[30];
    if (!pread_all(fd, lh, sizeof lh, local) || le32(lh) != 0x04034b50)
        return nullptr;
    uint64_t data = local + 30 + le16(lh + 26) + le16(lh + 28);
    unsigned char *bytes = buffer(into, comp);
    return pread_all(fd, bytes, comp, data) ? bytes : nullptr;
}

bool floor_epub(int fd, uint64_t size, const char *cover_out) {
    size_t tail_len = static_cast<size_t>(std::min<uint64_t>(size, 22 + 65535));
    uint64_t tail_off = size - tail_len;
    unsigned char *tail = buffer(g_a, tail_len);
    if (tail_len < 22 || !pread_all(fd, tail, tail_len, tail_off))
        return false;
    size_t p = tail_len - 22 + 1;
    while (p-- > 0 && le32(tail + p) != 0x06054b50) {
    }
    if (p == static_cast<size_t>(-1))
        return false;
    uint64_t cd_size = le32(tail + p + 12), cd_off = le32(tail + p + 16);
    if (cd_off + cd_size > size)
        return false;
    const unsigned char *cd = nullptr;
    if (cd_off >= tail_off) {
        cd = tail + (cd_off - tail_off);
    } else {
        unsigned char *read = buffer(g_b, cd_size);
        if (!pread_all(fd, read, cd_size, cd_off))
            return false;
        cd = read;
    }
    struct wanted {
        uint64_t local, comp;
        bool cover;
    };
    std::vector<wanted> members;
    for (uint64_t at = 0; at + 46 <= cd_size;) {
        const unsigned char *e = cd + at;
        if (le32(e) != 0x02014b50)
            return false;
        size_t name_len = le16(e + 28);
        if (at + 46 + name_len > cd_size)
            return false;
        std::string_view name(reinterpret_cast<const char *>(e + 46), name_len);
        bool cover = cover_out && (ends_with(name, "/cover.jpg") || ends_with(name, "/cover.png"));
        if (name == "META-INF/container.xml" || ends_with(name, ".opf") || cover)
            members.push_back({le32(e + 42), le32(e + 20), cover});
        at += 46 + name_len + le16(e + 30) + le16(e + 32);
    }
    for (const auto &m : members) {
        const unsigned char *bytes = read_member(fd, m.local, m.comp, g_b);
        if (!bytes)
            return false;
        if (m.cover && !write_out(cover_out, reinterpret_cast<const char *>(bytes), m.comp))
            return false;
    }
    return members.size() >= 2;
}

// Record k of a PalmDB file as [start, end).
bool mobi_record(const unsigned char *list, uint32_t n, uint64_t size, uint32_t k, uint64_t &start,
                 uint64_t &end) {
    if (k >= n)
        return false;
    start = be32(list + 8 * k);
    end = k + 1 < n ? be32(list + 8 * (k + 1)) : size;
    return start < end && end <= size;
}

// The cover record's number: first image index plus the EXTH 201 offset.
std::optional<uint32_t> mobi_cover_record(const unsigned char *r0, uint64_t len) {
    if (len < 144 || !(be32(r0 + 128) & 0x40))
        return std::nullopt;
    uint64_t exth = 16 + static_cast<uint64_t>(be32(r0 + 20));
    if (exth + 12 > len || std::memcmp(r0 + exth, "EXTH", 4) != 0)
        return std::nullopt;
    uint64_t end = std::min<uint64_t>(len, exth + be32(r0 + exth + 4));
    std::optional<uint32_t> offset;
    for (uint64_t at = exth + 12; at + 8 <= end;) {
        uint32_t type = be32(r0 + at), rec_len = be32(r0 + at + 4);
        if (rec_len < 8 || at + rec_len > end)
            break;
        if (type == 201 && rec_len >= 12)
            offset = be32(r0 + at + 8);
        at += rec_len;
    }
    if (!offset)
        return std::nullopt;
    return (be32(r0 + 108) & 0xFFFF) + *offset;
}

bool floor_mobi(int fd, uint64_t size, const char *cover_out) {
    unsigned char head[78];
    if (!pread_all(fd, head, sizeof head, 0))
        return false;
    uint32_t n = be16(head + 76);
    unsigned char *list = buffer(g_a, 8 * static_cast<size_t>(n) + 8);
    uint64_t r0, r0_end;
    if (!pread_all(fd, list, 8 * static_cast<size_t>(n), 78) ||
        !mobi_record(list, n, size, 0, r0, r0_end))
        return false;
    unsigned char *rec0 = buffer(g_b, r0_end - r0);
    if (!pread_all(fd, rec0, r0_end - r0, r0))
        return false;
    if (!cover_out)
        return true;
    std::optional<uint32_t> k = mobi_cover_record(rec0, r0_end - r0);
    uint64_t start, end;
    if (!k || !mobi_record(list, n, size, *k, start, end))
        return false;
    unsigned char *cover = buffer(g_a, end - start);
    return pread_all(fd, cover, end - start, start) &&
           write_out(cover_out, reinterpret_cast<const char *>(cover), end - start);
}

bool floor_fb2(int fd, uint64_t size, const char *cover_out) {
    unsigned char *all = buffer(g_a, size);
    if (!pread_all(fd, all, size, 0))
        return false;
    if (!cover_out)
        return true;
    // Stands in for decoding: the last binary's text, three quarters of it
    // written out, as many bytes as the decoded cover has.
    std::string_view doc(reinterpret_cast<const char *>(all), size);
    size_t open = doc.rfind("<binary");
    size_t body = open == std::string_view::npos ? open : doc.find('>', open);
    size_t close = body == std::string_view::npos ? body : doc.find("</binary>", body);
    if (close == std::string_view::npos)
        return false;
    return write_out(cover_out, doc.data() + body + 1, (close - body - 1) / 4 * 3);
}

// The read that the FB2 reader does not make: the file mapped read-only and
// every byte looked at once, with no copy into memory of the process's own.
// (A file that shrinks while it is mapped faults the process that reads it,
// so a library cannot take this path; the figure shows what it would save.)
bool floor_mapped(const char *path) {
    return with_mapping(
        path, [](int) {},
        [](const unsigned char *bytes, size_t size) {
            volatile bool nul = bytes && std::memchr(bytes, '\0', size) != nullptr;
            (void)nul;
            return true;
        });
}

std::string ext_of(std::string_view path) {
    size_t dot = path.rfind('.');
    std::string ext(dot == std::string_view::npos ? "" : path.substr(dot + 1));
    for (char &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool floor_needed(const char *path, const char *cover_out) {
    fd_guard fd(::open(path, O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0)
        return false;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    std::string ext = ext_of(path);
    if (ext == "epub")
        return floor_epub(fd.fd, size, cover_out);
    if (ext == "fb2")
        return floor_fb2(fd.fd, size, cover_out);
    return floor_mobi(fd.fd, size, cover_out);
}

// ---------------------------------------------------------------- corpus

struct book {
    std::string format, group, path;
    uint64_t size = 0;
};

std::vector<book> load_manifest(const std::string &corpus) {
    std::vector<book> books;
    for (const auto &line : split(read_text(corpus + "/manifest.tsv"), '\n')) {
        std::vector<std::string> f = split(line, '\t');
        if (f.size() == 4)
            books.push_back({f[0], f[1], corpus + "/" + f[3], std::stoull(f[2])});
    }
    return books;
}

// The group of the real books (--real), one per format.
constexpr const char k_real[] = "real";

// The real books: the files of DIR (its subfolders left out) whose extension
// names a format of the table, sorted by name. AZW files are MOBI books.
std::vector<book> load_real(const std::string &dir) {
    std::vector<book> books;
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return books;
    while (dirent *e = ::readdir(d)) {
        std::string ext = ext_of(e->d_name), path = dir + "/" + e->d_name;
        struct stat st;
        if (e->d_name[0] == '.' || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (ext == "azw")
            ext = "mobi";
        if (ext == "epub" || ext == "mobi" || ext == "azw3" || ext == "fb2")
            books.push_back({ext, k_real, path, static_cast<uint64_t>(st.st_size)});
    }
    ::closedir(d);
    std::sort(books.begin(), books.end(),
              [](const book &a, const book &b) { return a.path < b.path; });
    return books;
}

// The books as the parent hands them to its children: one line each of
// format, group, size and path.
bool write_book_list(const std::string &file, const std::vector<book> &books) {
    std::string text;
    for (const auto &b : books)
        text += b.format + "\t" + b.group + "\t" + std::to_string(b.size) + "\t" + b.path + "\n";
    return write_out(file.c_str(), text.data(), text.size());
}

std::vector<book> read_book_list(const std::string &file) {
    std::vector<book> books;
    for (const auto &line : split(read_text(file), '\n')) {
        std::vector<std::string> f = split(line, '\t');
        if (f.size() == 4)
            books.push_back({f[0], f[1], f[3], std::stoull(f[2])});
    }
    return books;
}

std::vector<book> group_of(const std::vector<book> &all, const std::string &format,
                           const std::string &group) {
    std::vector<book> out;
    for (const auto &b : all)
        if (b.format == format && b.group == group)
            out.push_back(b);
    return out;
}

// ---------------------------------------------------------------- children

enum op { op_floor1, op_floor2, op_info, op_floor2_cover, op_cover, op_floor_mapped, op_count };
const char *const k_op_names[op_count] = {"floor1", "floor2", "info", "floor2c", "cover", "mapped"};

std::string g_cover_out; // scratch file that covers are written to

// One timed call: the seconds it took, and whether it succeeded.
std::pair<double, bool> run_op(op o, const char *path) {
    double start = now();
    bool ok = false;
    switch (o) {
    case op_floor1:
        ok = floor_every_byte(path);
        break;
    case op_floor2:
        ok = floor_needed(path, nullptr);
        break;
    case op_floor2_cover:
        ok = floor_needed(path, g_cover_out.c_str());
        break;
    case op_info: {
        char *json = ebook_info(path);
        ok = json != nullptr;
        ebook_free_string(json);
        break;
    }
    case op_cover:
        ok = ebook_extract_cover(path, g_cover_out.c_str()) == 0;
        break;
    case op_floor_mapped:
        // Measured for FB2 books only, the format read whole.
        ok = ext_of(path) != "fb2" || floor_mapped(path);
        break;
    case op_count:
        break;
    }
    return {now() - start, ok};
}

// "times FORMAT GROUP PASSES": every operation over every book of the group,
// the operations taking turns pass by pass; prints each book's best and
// worst time per operation ("t OP INDEX BEST OK WORST") and the first failure
// message of each operation ("e OP TEXT").
int child_times(const std::vector<book> &books, int passes) {
    std::vector<std::vector<double>> best(op_count, std::vector<double>(books.size(), 1e30));
    std::vector<std::vector<double>> worst(op_count, std::vector<double>(books.size(), 0));
    std::vector<std::vector<bool>> ok(op_count, std::vector<bool>(books.size(), true));
    std::vector<std::string> first_error(op_count);
    // floor2 reads an FB2 book whole into one reused buffer: grown here to
    // the largest, so that its first pass does not also pay for the pages
    // of that buffer, and its slowest pass tells the machine's noise.
    for (const book &b : books)
        if (b.format == "fb2")
            buffer(g_a, b.size);
    for (int pass = 0; pass < passes; ++pass)
        for (int k = 0; k < op_count; ++k) {
            op o = static_cast<op>((k + pass) % op_count);
            for (size_t i = 0; i < books.size(); ++i) {
                auto [t, good] = run_op(o, books[i].path.c_str());
                best[o][i] = std::min(best[o][i], t);
                worst[o][i] = std::max(worst[o][i], t);
                if (!good) {
                    ok[o][i] = false;
                    if (first_error[o].empty())
                        first_error[o] = o == op_info || o == op_cover
                                             ? std::string(ebook_last_error())
                                             : std::string("floor read failed");
                }
            }
        }
    for (int o = 0; o < op_count; ++o) {
        for (size_t i = 0; i < books.size(); ++i)
            std::printf("t %s %zu %.9f %d %.9f\n", k_op_names[o], i, best[o][i], ok[o][i] ? 1 : 0,
                        worst[o][i]);
        if (!first_error[o].empty())
            std::printf("e %s %s\n", k_op_names[o], first_error[o].c_str());
    }
    return 0;
}

// "cold FORMAT GROUP COUNT PASSES": floor2 and ebook_info over the first
// COUNT books of the group, each call on a book just evicted from the page
// cache; prints each book's best time per operation ("c OP INDEX SECONDS
// OK") and how many evictions mincore found incomplete ("x COUNT"). The
// books are read whole again afterwards, so that later warm figures stay warm.
int child_cold(const std::vector<book> &all, size_t count, int passes) {
    std::vector<book> books(all.begin(),
                            all.begin() + static_cast<long>(std::min(count, all.size())));
    const op ops[2] = {op_floor2, op_info};
    std::vector<std::vector<double>> best(2, std::vector<double>(books.size(), 1e30));
    std::vector<std::vector<bool>> ok(2, std::vector<bool>(books.size(), true));
    size_t resident = 0;
    for (int pass = 0; pass < passes; ++pass)
        for (size_t i = 0; i < books.size(); ++i)
            for (int k = 0; k < 2; ++k) {
                int which = (k + pass + static_cast<int>(i)) % 2;
                resident += evict(books[i].path.c_str()) ? 0 : 1;
                auto [t, good] = run_op(ops[which], books[i].path.c_str());
                best[which][i] = std::min(best[which][i], t);
                if (!good)
                    ok[which][i] = false;
            }
    for (const auto &b : books)
        floor_every_byte(b.path.c_str());
    for (int w = 0; w < 2; ++w)
        for (size_t i = 0; i < books.size(); ++i)
            std::printf("c %s %zu %.9f %d\n", k_op_names[ops[w]], i, best[w][i], ok[w][i] ? 1 : 0);
    std::printf("x %zu\n", resident);
    return 0;
}

// "mem OP FORMAT GROUP": one pass of one operation; prints "m KB".
int child_mem(const std::vector<book> &books, op o) {
    for (const auto &b : books)
        run_op(o, b.path.c_str());
    std::printf("m %ld\n", peak_rss_kb());
    return 0;
}

// The two floors over a directory as a scan walks it.
bool floor_scan(const std::string &dir, bool every_byte) {
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return false;
    bool ok = true;
    while (dirent *e = ::readdir(d)) {
        std::string ext = ext_of(e->d_name);
        if (e->d_name[0] == '.' ||
            (ext != "epub" && ext != "fb2" && ext != "mobi" && ext != "azw" && ext != "azw3"))
            continue;
        std::string path = dir + "/" + e->d_name;
        ok &= every_byte ? floor_every_byte(path.c_str()) : floor_needed(path.c_str(), nullptr);
    }
    ::closedir(d);
    return ok;
}

// "scan DIR PASSES": best times of floor2, floor1 and ebook_scan_dir over
// the directory ("s WHAT SECONDS"), the entries and failed entries of the
// scan ("n ENTRIES ERRORS"), and the peak memory of a process that has only
// scanned ("m KB", measured before anything else runs).
int child_scan(const std::string &dir, int passes) {
    double best[3] = {1e30, 1e30, 1e30};
    size_t entries = 0, errors = 0;
    for (int pass = 0; pass < passes; ++pass)
        for (int k = 0; k < 3; ++k) {
            int what = (k + pass) % 3;
            double start = now();
            if (what == 2) {
                char *json = ebook_scan_dir(dir.c_str());
                best[2] = std::min(best[2], now() - start);
                if (!json) {
                    std::fprintf(stderr, "scan failed: %s\n", ebook_last_error());
                    return 1;
                }
                std::string_view s(json);
                entries = errors = 0;
                for (size_t at = 0; (at = s.find("{\"path\":", at)) != s.npos; ++at)
                    ++entries;
                for (size_t at = 0; (at = s.find("\"error\":", at)) != s.npos; ++at)
                    ++errors;
                ebook_free_string(json);
            } else {
                floor_scan(dir, what == 1);
                best[what] = std::min(best[what], now() - start);
            }
        }
    std::printf("s floor2 %.9f\ns floor1 %.9f\ns scan %.9f\nn %zu %zu\n", best[0], best[1], best[2],
                entries, errors);
    return 0;
}

int child_mem_scan(const std::string &dir) {
    ebook_free_string(ebook_scan_dir(dir.c_str()));
    std::printf("m %ld\n", peak_rss_kb());
    return 0;
}

// "rename FILE PASSES": best time of the plan over the list in FILE, its
// entry count ("r SECONDS ENTRIES"), and the peak memory ("m KB"; the input
// text is part of it).
int child_rename(const std::string &file, int passes) {
    std::string json = read_text(file);
    double best = 1e30;
    size_t entries = 0;
    for (int pass = 0; pass < passes; ++pass) {
        double start = now();
        char *plan = ebook_rename_plan(json.c_str(), nullptr);
        best = std::min(best, now() - start);
        if (!plan) {
            std::fprintf(stderr, "rename plan failed: %s\n", ebook_last_error());
            return 1;
        }
        std::string_view s(plan);
        entries = 0;
        for (size_t at = 0; (at = s.find("\"from\":", at)) != s.npos; ++at)
            ++entries;
        ebook_free_string(plan);
    }
    std::printf("r %.9f %zu\nm %ld\n", best, entries, peak_rss_kb());
    return 0;
}

op op_named(const std::string &name) {
    for (int o = 0; o < op_count; ++o)
        if (name == k_op_names[o])
            return static_cast<op>(o);
    return op_count;
}

// bench_books --child BOOK_LIST COVER_OUT MODE ARGS...
int child_main(int argc, char **argv) {
    if (argc < 5)
        return 2;
    std::string list = argv[2];
    g_cover_out = argv[3];
    std::string mode = argv[4];
    std::vector<std::string> a(argv + 5, argv + argc);
    if (mode == "times" && a.size() == 3)
        return child_times(group_of(read_book_list(list), a[0], a[1]), std::atoi(a[2].c_str()));
    if (mode == "mem" && a.size() == 3 && op_named(a[0]) != op_count)
        return child_mem(group_of(read_book_list(list), a[1], a[2]), op_named(a[0]));
    if (mode == "cold" && a.size() == 4)
        return child_cold(group_of(read_book_list(list), a[0], a[1]),
                          std::strtoul(a[2].c_str(), nullptr, 10), std::atoi(a[3].c_str()));
    if (mode == "scan" && a.size() == 2)
        return child_scan(a[0], std::atoi(a[1].c_str()));
    if (mode == "memscan" && a.size() == 1)
        return child_mem_scan(a[0]);
    if (mode == "rename" && a.size() == 2)
        return child_rename(a[0], std::atoi(a[1].c_str()));
    return 2;
}

// ---------------------------------------------------------------- spawning

struct run_result {
    bool ok = false; // exited with status 0
    int status = -1;
    std::string out;    // standard output, when captured
    double wall = 0;    // seconds
    long maxrss_kb = 0; // from wait4; includes what this process had at the fork
};

// Runs argv (searched on PATH) with standard output captured, or sent to
// out_file when it is given; standard error goes to err_file (or stays ours).
run_result run(const std::vector<std::string> &argv, const std::string &out_file = "",
               const std::string &err_file = "", const std::vector<std::string> &env = {}) {
    run_result r;
    int pipe_fd[2] = {-1, -1};
    if (out_file.empty() && ::pipe2(pipe_fd, O_CLOEXEC) != 0)
        return r;
    double start = now();
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = out_file.empty() ? pipe_fd[1]
                                   : ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        if (!err_file.empty()) {
            int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(err, 2);
        }
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        for (const auto &e : env)
            ::putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> args;
        for (const auto &s : argv)
            args.push_back(const_cast<char *>(s.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        std::_Exit(127);
    }
    if (pipe_fd[1] >= 0)
        ::close(pipe_fd[1]);
    if (pid < 0) {
        if (pipe_fd[0] >= 0)
            ::close(pipe_fd[0]);
        return r;
    }
    if (pipe_fd[0] >= 0) {
        char buf[65536];
        ssize_t n;
        while ((n = ::read(pipe_fd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                r.out.append(buf, static_cast<size_t>(n));
        ::close(pipe_fd[0]);
    }
    struct rusage ru {};
    while (::wait4(pid, &r.status, 0, &ru) < 0 && errno == EINTR) {
    }
    r.wall = now() - start;
    r.maxrss_kb = ru.ru_maxrss;
    r.ok = WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
    return r;
}

// Wall time of one run of argv (argv[0] a path) with its output thrown away,
// started with posix_spawn, which copies nothing of this process's memory
// (the per-process figures are short enough for fork's copy to show); -1
// when it cannot start or exits with a failure.
double spawn_wall(const std::vector<std::string> &argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    double start = now();
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    double t = now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

bool on_path(const std::string &tool) {
    const char *path = std::getenv("PATH");
    for (const auto &dir : split(path ? path : "", ':'))
        if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0)
            return true;
    return false;
}

// ---------------------------------------------------------------- statistics

struct stats {
    size_t n = 0, failed = 0;
    double median = -1, mean = -1, max = -1, sum = 0;
};

stats stats_of(std::vector<double> t, const std::vector<bool> &ok) {
    stats s;
    s.n = t.size();
    for (bool b : ok)
        s.failed += b ? 0 : 1;
    if (t.empty())
        return s;
    std::sort(t.begin(), t.end());
    s.median = t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
    for (double v : t)
        s.sum += v;
    s.mean = s.sum / static_cast<double>(t.size());
    s.max = t.back();
    return s;
}

struct op_result {
    std::vector<double> t, worst; // per book: the best and the slowest pass
    std::vector<bool> ok;
    std::string error;
    stats st;
    long peak_kb = -1;
};

struct peer_result {
    std::vector<double> t; // per book; empty when only a mean is known
    size_t n = 0, read = 0, covers = 0;
    double median = -1, mean = -1, sum = -1;
};

struct group_result {
    std::string format, group;
    std::vector<book> books;
    double avg_size = 0, max_size = 0;
    op_result ops[op_count];
    std::optional<peer_result> calibre, exiftool;
    // Cold (evicted before each call): floor2 and ebook_info over a subset.
    stats cold_floor2, cold_info;
    size_t cold_books = 0, cold_resident = 0;
    // The tool, one process per book, against the process floor.
    stats cli_info, cli_floor;
    size_t cli_books = 0, cli_failed = 0;
};

// ---------------------------------------------------------------- the run

struct options {
    std::string corpus, cli, peers, tmp, out, label, proc_floor, real;
    std::vector<std::string> formats; // empty: every format
    int passes = 5;
    bool no_peers = false, no_cold = false, tool_only = false;
};

struct bench {
    options opt;
    std::string self;
    std::vector<book> all;
    std::vector<group_result> groups;
    std::vector<std::string> notes;
    long baseline_kb = -1;
    // The books handed to the children (write_book_list), one file per run.
    std::string book_list;

    std::vector<std::string> child(const std::vector<std::string> &args) {
        std::vector<std::string> argv{self, "--child", book_list, opt.tmp + "/cover.out"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    void measure_group(group_result &g) {
        std::fprintf(stderr, "  %s %s: %zu books\n", g.format.c_str(), g.group.c_str(),
                     g.books.size());
        run_result r = run(child({"times", g.format, g.group, std::to_string(opt.passes)}));
        if (!r.ok)
            notes.push_back("the timing child of " + g.format + " " + g.group + " failed");
        for (auto &o : g.ops) {
            o.t.assign(g.books.size(), -1);
            o.worst.assign(g.books.size(), -1);
            o.ok.assign(g.books.size(), false);
        }
        for (const auto &line : split(r.out, '\n')) {
            if (line.rfind("t ", 0) == 0) {
                std::vector<std::string> f = split(line, ' ');
                op o = op_named(f[1]);
                size_t i = std::stoul(f[2]);
                if (o != op_count && i < g.books.size()) {
                    g.ops[o].t[i] = std::stod(f[3]);
                    g.ops[o].ok[i] = f[4] == "1";
                    if (f.size() > 5)
                        g.ops[o].worst[i] = std::stod(f[5]);
                }
            } else if (line.rfind("e ", 0) == 0) {
                size_t sp = line.find(' ', 2);
                op o = op_named(line.substr(2, sp - 2));
                if (o != op_count && sp != std::string::npos)
                    g.ops[o].error = line.substr(sp + 1);
            }
        }
        for (auto &o : g.ops)
            o.st = stats_of(o.t, o.ok);
        for (op o : {op_floor2, op_info, op_cover}) {
            run_result m = run(child({"mem", k_op_names[o], g.format, g.group}));
            if (m.out.rfind("m ", 0) == 0)
                g.ops[o].peak_kb = std::strtol(m.out.c_str() + 2, nullptr, 10);
        }
        long floor_kb = g.ops[op_floor2].peak_kb;
        if (floor_kb > 0 && (baseline_kb < 0 || floor_kb < baseline_kb))
            baseline_kb = floor_kb;
        measure_cold(g);
        measure_cli_info(g);
    }

    bool cli_usable() const { return !opt.cli.empty() && ::access(opt.cli.c_str(), X_OK) == 0; }

    // `quelvant-ebook info --json BOOK` and the process floor, one process
    // per call, taking turns book by book; each book's best of the passes.
    void measure_cli_info(group_result &g) {
        if (!cli_usable() || opt.proc_floor.empty())
            return;
        g.cli_books = sample_size(g);
        std::vector<double> tool(g.cli_books, 1e30), floor(g.cli_books, 1e30);
        std::vector<bool> ok(g.cli_books, true), floor_ok(g.cli_books, true);
        for (int pass = 0; pass < std::max(3, opt.passes); ++pass)
            for (size_t i = 0; i < g.cli_books; ++i)
                for (int k = 0; k < 2; ++k) {
                    bool is_tool = (k + pass) % 2 == 0;
                    const std::string &path = g.books[i].path;
                    double t = is_tool ? spawn_wall({opt.cli, "info", "--json", path})
                                       : spawn_wall({opt.proc_floor, path});
                    if (t < 0)
                        (is_tool ? ok : floor_ok)[i] = false;
                    else
                        (is_tool ? tool : floor)[i] = std::min((is_tool ? tool : floor)[i], t);
                }
        g.cli_info = stats_of(tool, ok);
        g.cli_floor = stats_of(floor, floor_ok);
        g.cli_failed = g.cli_info.failed;
    }

    // A process that does nothing, the floor program and the tool's
    // --version: best of 100 each.
    struct start_result {
        double bare = -1, floor = -1, version = -1;
    } start;

    void measure_cli_start(const std::string &book) {
        if (!cli_usable() || opt.proc_floor.empty())
            return;
        auto best_of = [](const std::vector<std::string> &argv) {
            double best = -1;
            for (int i = 0; i < 100; ++i) {
                double t = spawn_wall(argv);
                if (t >= 0 && (best < 0 || t < best))
                    best = t;
            }
            return best;
        };
        start.bare = best_of({"/bin/true"});
        start.floor = best_of({opt.proc_floor, book});
        start.version = best_of({opt.cli, "--version"});
    }

    // Books of a group measured cold and through the tool: every large book,
    // a sample of the others (each cold call reads from the disk).
    static size_t sample_size(const group_result &g) {
        return g.group == "large" || g.group == k_real ? g.books.size()
                                                       : std::min<size_t>(g.books.size(), 20);
    }

    void measure_cold(group_result &g) {
        if (opt.no_cold)
            return;
        g.cold_books = sample_size(g);
        run_result r = run(child({"cold", g.format, g.group, std::to_string(g.cold_books),
                                  std::to_string(std::max(2, opt.passes / 2))}));
        std::vector<double> f2(g.cold_books, -1), info(g.cold_books, -1);
        std::vector<bool> ok_f2(g.cold_books, false), ok_info(g.cold_books, false);
        for (const auto &line : split(r.out, '\n')) {
            std::vector<std::string> f = split(line, ' ');
            if (f.size() == 2 && f[0] == "x")
                g.cold_resident = std::stoul(f[1]);
            if (f.size() != 5 || f[0] != "c")
                continue;
            size_t i = std::stoul(f[2]);
            if (i >= g.cold_books)
                continue;
            bool is_info = f[1] == k_op_names[op_info];
            (is_info ? info : f2)[i] = std::stod(f[3]);
            (is_info ? ok_info : ok_f2)[i] = f[4] == "1";
        }
        g.cold_floor2 = stats_of(f2, ok_f2);
        g.cold_info = stats_of(info, ok_info);
        if (!r.ok)
            notes.push_back("the cold child of " + g.format + " " + g.group + " failed");
    }

    void measure_groups() {
        const char *const formats[] = {"epub", "mobi", "azw3", "fb2"};
        const char *const sizes[] = {"small", "medium", "large", k_real};
        for (const char *f : formats)
            for (const char *s : sizes) {
                group_result g;
                g.format = f;
                g.group = s;
                g.books = group_of(all, f, s);
                if (g.books.empty())
                    continue;
                for (const auto &b : g.books) {
                    g.avg_size += static_cast<double>(b.size);
                    g.max_size = std::max(g.max_size, static_cast<double>(b.size));
                }
                g.avg_size /= static_cast<double>(g.books.size());
                groups.push_back(std::move(g));
            }
        std::fprintf(stderr, "bench_books: timing %zu groups, %d passes each\n", groups.size(),
                     opt.passes);
        for (auto &g : groups)
            if (opt.tool_only)
                measure_cli_info(g);
            else
                measure_group(g);
        if (!groups.empty())
            measure_cli_start(groups[0].books[0].path);
    }

    // ------------------------------------------------------------ scans

    struct scan_result {
        size_t books = 0, errors = 0;
        double bytes = 0;
        double floor2 = -1, floor1 = -1, scan = -1;
        long peak_kb = -1;
        double exiftool = -1;
        size_t exiftool_read = 0;
        double calibre = -1;
        size_t calibre_books = 0;
        struct jobs {
            unsigned n;
            double wall;
            long maxrss_kb;
        };
        std::vector<jobs> cli;
        std::string cli_note;
    } scan;

    // ebook_scan_dir over one directory and the two floors over it.
    struct scan_times {
        double floor2 = -1, floor1 = -1, scan = -1;
        size_t books = 0, errors = 0;
    };

    scan_times time_scan(const std::string &dir) {
        std::fprintf(stderr, "bench_books: scanning %s\n", dir.c_str());
        run_result r = run(child({"scan", dir, std::to_string(opt.passes)}));
        scan_times t;
        for (const auto &line : split(r.out, '\n')) {
            std::vector<std::string> f = split(line, ' ');
            if (f.size() == 3 && f[0] == "s")
                (f[1] == "floor2"   ? t.floor2
                 : f[1] == "floor1" ? t.floor1
                                    : t.scan) = std::stod(f[2]);
            if (f.size() == 3 && f[0] == "n") {
                t.books = std::stoul(f[1]);
                t.errors = std::stoul(f[2]);
            }
        }
        return t;
    }

    std::optional<scan_times> real_scan;

    void measure_scan() {
        std::string dir = opt.corpus + "/mix";
        scan_times t = time_scan(dir);
        scan.floor2 = t.floor2;
        scan.floor1 = t.floor1;
        scan.scan = t.scan;
        scan.books = t.books;
        scan.errors = t.errors;
        for (const auto &b : all)
            if (b.group != "large" && b.group != k_real)
                scan.bytes += static_cast<double>(b.size);
        if (!opt.real.empty())
            real_scan = time_scan(opt.real);
        run_result m = run(child({"memscan", dir}));
        if (m.out.rfind("m ", 0) == 0)
            scan.peak_kb = std::strtol(m.out.c_str() + 2, nullptr, 10);
        measure_cli_jobs(dir);
    }

    void measure_cli_jobs(const std::string &dir) {
        if (opt.cli.empty() || ::access(opt.cli.c_str(), X_OK) != 0) {
            scan.cli_note = "quelvant-ebook not built: no scan -j rows";
            return;
        }
        run_result help = run({opt.cli, "scan", "--help"});
        if (help.out.find("--jobs") == std::string::npos) {
            scan.cli_note = "quelvant-ebook scan has no -j yet: no scan -j rows";
            return;
        }
        bool json = help.out.find("--json") != std::string::npos;
        // 1, 2, 4 and 8 threads whatever the cores, and as many as there are
        // cores when that is another count.
        unsigned cores = cores_available();
        std::vector<unsigned> counts{1, 2, 4, 8};
        if (std::find(counts.begin(), counts.end(), cores) == counts.end())
            counts.push_back(cores);
        // The counts take turns pass by pass, so that a burst of load on a
        // shared machine falls on all of them rather than on one.
        std::vector<double> best(counts.size(), 1e30);
        std::vector<long> rss(counts.size(), 0);
        for (int pass = 0; pass < std::max(5, opt.passes); ++pass)
            for (size_t k = 0; k < counts.size(); ++k) {
                std::vector<std::string> argv{opt.cli, "scan", "-j", std::to_string(counts[k])};
                if (json)
                    argv.push_back("--json");
                argv.push_back(dir);
                run_result r = run(argv, "/dev/null", opt.tmp + "/cli.err");
                best[k] = std::min(best[k], r.wall);
                rss[k] = std::max(rss[k], r.maxrss_kb);
            }
        for (size_t k = 0; k < counts.size(); ++k)
            scan.cli.push_back({counts[k], best[k], rss[k]});
    }

    // ------------------------------------------------------------ rename

    struct rename_result {
        double seconds = -1;
        size_t entries = 0;
        long peak_kb = -1;
        double input_bytes = 0;
    } rename;

    void measure_rename() {
        std::string file = opt.corpus + "/rename-100k.json";
        std::fprintf(stderr, "bench_books: rename plan of %s\n", file.c_str());
        rename.input_bytes = static_cast<double>(read_text(file).size());
        run_result r = run(child({"rename", file, std::to_string(std::max(3, opt.passes / 2))}));
        for (const auto &line : split(r.out, '\n')) {
            std::vector<std::string> f = split(line, ' ');
            if (f.size() == 3 && f[0] == "r") {
                rename.seconds = std::stod(f[1]);
                rename.entries = std::stoul(f[2]);
            }
            if (f.size() == 2 && f[0] == "m")
                rename.peak_kb = std::strtol(f[1].c_str(), nullptr, 10);
        }
        if (!r.ok)
            notes.push_back("the rename plan failed");
    }

    // ------------------------------------------------------------ peers

    long calibre_rss_kb = -1, exiftool_rss_kb = -1;
    double calibre_wall = -1;

    group_result *find_group(const std::string &format, const std::string &group) {
        for (auto &g : groups)
            if (g.format == format && g.group == group)
                return &g;
        return nullptr;
    }

    void measure_calibre() {
        if (!on_path("calibre-debug")) {
            notes.push_back("calibre is not installed: no calibre columns "
                            "(apt-get install calibre)");
            return;
        }
        std::fprintf(stderr, "bench_books: calibre get_metadata over the corpus\n");
        std::string out = opt.tmp + "/calibre.tsv";
        run_result r = run({"calibre-debug", "-e", opt.peers + "/calibre_meta.py", "--", opt.corpus,
                            out, std::to_string(std::min(opt.passes, 3))},
                           opt.tmp + "/calibre.stdout", opt.tmp + "/calibre.err",
                           {"CALIBRE_CONFIG_DIRECTORY=" + opt.tmp + "/calibre-config"});
        if (!r.ok) {
            notes.push_back("calibre-debug failed (see " + opt.tmp + "/calibre.err)");
            return;
        }
        calibre_rss_kb = r.maxrss_kb;
        notes.push_back(format("calibre: one calibre-debug -e process over the whole corpus, "
                               "get_metadata per book (opening the file included), each book's "
                               "best of %d passes",
                               std::min(opt.passes, 3)));
        calibre_wall = r.wall;
        for (const auto &line : split(read_text(out), '\n')) {
            std::vector<std::string> f = split(line, '\t');
            if (f.size() != 6)
                continue;
            group_result *g = find_group(f[0], f[1]);
            if (!g)
                continue;
            if (!g->calibre) {
                g->calibre.emplace();
                g->calibre->t.assign(g->books.size(), -1);
            }
            size_t i = std::stoul(f[2]);
            if (i < g->books.size()) {
                g->calibre->t[i] = std::stod(f[3]);
                g->calibre->read += f[4] == "1" ? 1 : 0;
                g->calibre->covers += f[5] == "1" ? 1 : 0;
            }
        }
        for (auto &g : groups)
            if (g.calibre) {
                stats s = stats_of(g.calibre->t, {});
                g.calibre->n = s.n;
                g.calibre->median = s.median;
                g.calibre->mean = s.mean;
                g.calibre->sum = s.sum;
                if (g.group != "large") {
                    scan.calibre = std::max(0.0, scan.calibre) + s.sum;
                    scan.calibre_books += s.n;
                }
            }
    }

    // Objects in exiftool's JSON array, and those that carry a title.
    static std::pair<size_t, size_t> exiftool_counts(const std::string &json) {
        size_t objects = 0, titled = 0;
        for (size_t at = 0; (at = json.find("\"SourceFile\":", at)) != json.npos; ++at)
            ++objects;
        for (const char *key : {"\"Title\":", "\"BookName\":", "Title-infoBook-title\":"})
            for (size_t at = 0; (at = json.find(key, at)) != json.npos; ++at)
                ++titled;
        return {objects, std::min(objects, titled)};
    }

    void measure_exiftool() {
        if (!on_path("exiftool")) {
            notes.push_back("exiftool is not installed: no exiftool columns "
                            "(apt-get install libimage-exiftool-perl)");
            return;
        }
        if (!run({"perl", "-MArchive::Zip", "-e", "1"}, "/dev/null", "/dev/null").ok)
            notes.push_back("exiftool reads EPUB only with Archive::Zip "
                            "(apt-get install libarchive-zip-perl)");
        std::fprintf(stderr, "bench_books: exiftool -json per group directory\n");
        std::string tool = opt.peers + "/exiftool_meta.sh";
        // Perl's start is paid once however many books follow; it is taken
        // off every group's time so that a group of three books is not
        // charged a third of it each. It is measured on an empty directory,
        // and short runs are repeated (best of up to five) so that the
        // difference is not noise.
        std::string empty = opt.tmp + "/empty";
        ::mkdir(empty.c_str(), 0755);
        std::string out = opt.tmp + "/exiftool.json";
        double startup = exiftool_best(tool, {empty}, out);
        for (auto &g : groups) {
            if (g.group == k_real)
                continue; // the peers are timed on the corpus only
            double wall = exiftool_best(tool, {opt.corpus + "/" + g.format + "/" + g.group}, out);
            auto [objects, titled] = exiftool_counts(read_text(out));
            size_t reads = g.books.size();
            // A few fast books take less time than the start's noise: the
            // same process then reads the group's files over again, up to
            // a hundred reads or about a second of work.
            double work = wall - startup;
            if (reads < 100 && work < 1.0) {
                size_t rounds = std::min((100 + reads - 1) / reads,
                                         work > 0.01 ? static_cast<size_t>(1.0 / work) + 1 : 100);
                if (rounds > 1) {
                    std::vector<std::string> files;
                    for (size_t k = 0; k < rounds; ++k)
                        for (const auto &b : g.books)
                            files.push_back(b.path);
                    wall = exiftool_best(tool, files, out);
                    reads *= rounds;
                }
            }
            peer_result p;
            p.n = objects;
            p.read = titled;
            p.mean = p.n ? std::max(0.0, wall - startup) / static_cast<double>(reads) : -1;
            p.sum = p.mean * static_cast<double>(g.books.size());
            g.exiftool = p;
        }
        double wall = exiftool_best(tool, {opt.corpus + "/mix"}, out);
        scan.exiftool = std::max(0.0, wall - startup);
        scan.exiftool_read = exiftool_counts(read_text(out)).second;
        notes.push_back(format("exiftool: one process per group directory (a group of fewer "
                               "than 100 books is read over again in one process, up to 100 "
                               "reads or about a second); its start (%s, over an empty "
                               "directory) is taken off; per-book figures are means",
                               fmt_time(startup).c_str()));
    }

    // Best wall time of one exiftool process over the directories or files
    // named: runs are repeated while they are short, up to five, or two
    // seconds in all.
    double exiftool_best(const std::string &tool, const std::vector<std::string> &targets,
                         const std::string &out) {
        std::vector<std::string> argv{tool};
        argv.insert(argv.end(), targets.begin(), targets.end());
        double best = 1e30, spent = 0;
        for (int i = 0; i < 5 && (i == 0 || spent < 2.0); ++i) {
            run_result r = run(argv, out, opt.tmp + "/exiftool.err");
            exiftool_rss_kb = std::max(exiftool_rss_kb, r.maxrss_kb);
            best = std::min(best, r.wall);
            spent += r.wall;
        }
        return best;
    }

    // ------------------------------------------------------------ the table

    std::string text;
    void line(const std::string &s) { text += s + "\n"; }

    // A note broken at spaces into lines of at most 100 columns.
    void wrapped(const std::string &lead, const std::string &s) {
        std::string cur = lead;
        for (const auto &word : split(s, ' ')) {
            if (cur.size() > lead.size() && cur.size() + 1 + word.size() > 100) {
                line(cur);
                cur = std::string(lead.size(), ' ');
            }
            cur += (cur.size() > lead.size() ? " " : "") + word;
        }
        line(cur);
    }

    static double peer_per_book(const std::optional<peer_result> &p, bool median) {
        if (!p || !p->read)
            return -1;
        return median && p->median > 0 ? p->median : p->mean;
    }

    std::string peer_cell(const std::optional<peer_result> &p, double lib_median, double lib_mean,
                          bool cover = false) {
        if (!p)
            return "-";
        if (!(cover ? p->covers : p->read))
            return "not read";
        return p->median > 0 ? fmt_faster(p->median, lib_median) : fmt_faster(p->mean, lib_mean);
    }

    void per_book_table(const char *title, op lib, op floor2) {
        line("");
        line(title);
        line(format("%-5s %-6s %5s %9s | %9s %9s | %7s %7s | %8s %8s | %8s | %s", "fmt", "group",
                    "books", "avg size", "median", "mean", "/floor2", "/floor1", "calibre",
                    "exiftool", "peak RSS", "failed"));
        for (const auto &g : groups) {
            // floor2+cover finds a cover by the corpus's member names only.
            if (lib == op_cover && g.group == k_real)
                continue;
            const op_result &o = g.ops[lib];
            const stats &f2 = g.ops[floor2].st, &f1 = g.ops[op_floor1].st;
            std::string failed = std::to_string(o.st.failed);
            if (o.st.failed)
                failed += " (" + o.error + ")";
            line(format(
                "%-5s %-6s %5zu %9s | %9s %9s | %7s %7s | %8s %8s | %8s | %s", g.format.c_str(),
                g.group.c_str(), g.books.size(), fmt_size(g.avg_size).c_str(),
                fmt_time(o.st.median).c_str(), fmt_time(o.st.mean).c_str(),
                fmt_over(o.st.median, f2.median).c_str(), fmt_over(o.st.median, f1.median).c_str(),
                peer_cell(g.calibre, o.st.median, o.st.mean, lib == op_cover).c_str(),
                lib == op_info ? peer_cell(g.exiftool, o.st.median, o.st.mean).c_str() : "-",
                fmt_kb(o.peak_kb).c_str(), failed.c_str()));
        }
        if (lib == op_info) {
            line("  /floor2, /floor1: the median over the floor's median (below 1: faster than "
                 "the floor).");
        } else {
            line("  /floor2: over floor2+cover (floor2, then the cover's bytes read and written "
                 "to a file);");
            line("  /floor1: over reading every byte (no cover written). calibre: get_metadata, "
                 "which reads");
            line("  the cover too. exiftool extracts no covers. No real rows: floor2+cover knows "
                 "the corpus's covers only.");
        }
    }

    void floors_table() {
        line("");
        line("Floors and peers, per book (the denominators above): median mean");
        line(format("%-5s %-6s | %-19s | %-19s | %-19s | %-29s | %-18s", "fmt", "group", "floor2",
                    "floor2+cover", "floor1", "calibre (titles, covers)", "exiftool (titles)"));
        for (const auto &g : groups) {
            const stats &f2 = g.ops[op_floor2].st, &f2c = g.ops[op_floor2_cover].st,
                        &f1 = g.ops[op_floor1].st;
            std::string cal = "-", exif = "-";
            std::string with_cover =
                g.group == k_real ? "-" : fmt_time(f2c.median) + " " + fmt_time(f2c.mean);
            if (g.calibre)
                cal = format("%s %s (%zu, %zu)", fmt_time(g.calibre->median).c_str(),
                             fmt_time(g.calibre->mean).c_str(), g.calibre->read, g.calibre->covers);
            if (g.exiftool)
                exif = format("- %s (%zu)", fmt_time(g.exiftool->mean).c_str(), g.exiftool->read);
            line(format("%-5s %-6s | %-19s | %-19s | %-19s | %-29s | %-18s", g.format.c_str(),
                        g.group.c_str(), (fmt_time(f2.median) + " " + fmt_time(f2.mean)).c_str(),
                        with_cover.c_str(), (fmt_time(f1.median) + " " + fmt_time(f1.mean)).c_str(),
                        cal.c_str(), exif.c_str()));
        }
        line(format("  Peak RSS: the benchmark process reading floor2 %s; calibre (whole corpus) "
                    "%s; exiftool (largest group) %s.",
                    fmt_kb(baseline_kb).c_str(), fmt_kb(calibre_rss_kb).c_str(),
                    fmt_kb(exiftool_rss_kb).c_str()));
    }

    // Each real EPUB book, whose package documents differ the most.
    void real_books_table() {
        const group_result *g = find_group("epub", k_real);
        if (!g)
            return;
        line("");
        line("Real EPUB books, per book: ebook_info and floor2, best of the passes");
        line(format("%-56s %9s | %9s %9s %7s", "book", "size", "info", "floor2", "/floor2"));
        for (size_t i = 0; i < g->books.size(); ++i) {
            const book &b = g->books[i];
            std::string name = b.path.substr(b.path.rfind('/') + 1);
            double info = g->ops[op_info].t[i], floor = g->ops[op_floor2].t[i];
            line(format("%-56s %9s | %9s %9s %7s", name.c_str(),
                        fmt_size(static_cast<double>(b.size)).c_str(), fmt_time(info).c_str(),
                        fmt_time(floor).c_str(), fmt_over(info, floor).c_str()));
        }
    }

    void cold_and_tool_table() {
        line("");
        line("Cold and through the tool, per book: median over the books measured");
        line(format("%-5s %-6s | %5s %9s %9s %7s | %5s %10s %10s %7s", "fmt", "group", "books",
                    "cold info", "floor2", "/floor2", "books", "info-json", "proc floor",
                    "/floor"));
        size_t resident = 0;
        for (const auto &g : groups) {
            resident += g.cold_resident;
            line(format("%-5s %-6s | %5zu %9s %9s %7s | %5zu %10s %10s %7s", g.format.c_str(),
                        g.group.c_str(), g.cold_books, fmt_time(g.cold_info.median).c_str(),
                        fmt_time(g.cold_floor2.median).c_str(),
                        fmt_over(g.cold_info.median, g.cold_floor2.median).c_str(), g.cli_books,
                        fmt_time(g.cli_info.median).c_str(), fmt_time(g.cli_floor.median).c_str(),
                        fmt_over(g.cli_info.median, g.cli_floor.median).c_str()));
        }
        line("  cold: each call on a book just evicted (fdatasync, POSIX_FADV_DONTNEED, checked "
             "with");
        line(format(
            "  mincore: %zu evictions left pages resident); ebook_info against floor2, best of "
            "the passes.",
            resident));
        line("  info-json: quelvant-ebook info --json BOOK, one process per call, against the "
             "process floor");
        line("  (bench_floor_proc BOOK: starts, opens the book, reads its last 64 KiB, or the "
             "whole of an");
        line("  FB2 book into one buffer, prints a line).");
        if (start.bare > 0)
            line(format("  Process start, best of 100: /bin/true %s, process floor %s, "
                        "quelvant-ebook --version %s (%.2fx /bin/true).",
                        fmt_time(start.bare).c_str(), fmt_time(start.floor).c_str(),
                        fmt_time(start.version).c_str(), start.version / start.bare));
    }

    // The slowest pass over the fastest, for the book of the group where
    // that is largest.
    static double spread(const op_result &o) {
        double worst = -1;
        for (size_t i = 0; i < o.t.size(); ++i)
            if (o.t[i] > 0 && o.worst[i] > 0)
                worst = std::max(worst, o.worst[i] / o.t[i]);
        return worst;
    }

    void fb2_table() {
        bool any = false;
        for (const auto &g : groups)
            any |= g.format == "fb2";
        if (!any)
            return;
        line("");
        line("FB2 read paths (the whole file is needed): median per book");
        line(format("%-6s | %9s %9s %9s | %7s %7s | %s", "group", "floor2", "mapped", "info",
                    "/floor2", "/mapped", "slowest/fastest pass: info, floor2"));
        for (const auto &g : groups) {
            if (g.format != "fb2")
                continue;
            const stats &f2 = g.ops[op_floor2].st, &m = g.ops[op_floor_mapped].st,
                        &info = g.ops[op_info].st;
            line(format("%-6s | %9s %9s %9s | %7s %7s | %.2f, %.2f", g.group.c_str(),
                        fmt_time(f2.median).c_str(), fmt_time(m.median).c_str(),
                        fmt_time(info.median).c_str(), fmt_over(info.median, f2.median).c_str(),
                        fmt_over(info.median, m.median).c_str(), spread(g.ops[op_info]),
                        spread(g.ops[op_floor2])));
        }
        line("  slowest/fastest pass: of the book of the group where it is largest; the floor's "
             "own figure");
        line("  is the machine's noise on the same reads.");
        line("  floor2: one plain read into a buffer that is reused. mapped: the file mapped "
             "read-only and");
        line("  every byte looked at once, which a library cannot do safely (a file that shrinks "
             "while");
        line("  mapped raises SIGBUS in the host).");
    }

    void collections_table() {
        line("");
        line("Collections");
        double bps = scan.scan > 0 ? static_cast<double>(scan.books) / scan.scan : -1;
        line(format("ebook_scan_dir mix/ (%zu books, %s, %zu errors): %s, %.0f books/s, "
                    "/floor2 %s, /floor1 %s, calibre %s, exiftool %s, peak RSS %s",
                    scan.books, fmt_size(scan.bytes).c_str(), scan.errors,
                    fmt_time(scan.scan).c_str(), bps, fmt_over(scan.scan, scan.floor2).c_str(),
                    fmt_over(scan.scan, scan.floor1).c_str(),
                    fmt_faster(scan.calibre, scan.scan).c_str(),
                    scan.exiftool_read ? fmt_faster(scan.exiftool, scan.scan).c_str() : "-",
                    fmt_kb(scan.peak_kb).c_str()));
        if (real_scan)
            line(format("ebook_scan_dir real books (%zu books, %zu errors): %s, /floor2 %s, "
                        "/floor1 %s (floor2 %s, floor1 %s)",
                        real_scan->books, real_scan->errors, fmt_time(real_scan->scan).c_str(),
                        fmt_over(real_scan->scan, real_scan->floor2).c_str(),
                        fmt_over(real_scan->scan, real_scan->floor1).c_str(),
                        fmt_time(real_scan->floor2).c_str(), fmt_time(real_scan->floor1).c_str()));
        line(format("  floors over mix/: floor2 %s, floor1 %s; calibre %s (sum over %zu "
                    "books); exiftool -json mix/ %s (%zu titles)",
                    fmt_time(scan.floor2).c_str(), fmt_time(scan.floor1).c_str(),
                    fmt_time(scan.calibre).c_str(), scan.calibre_books,
                    fmt_time(scan.exiftool).c_str(), scan.exiftool_read));
        if (!scan.cli_note.empty())
            line("quelvant-ebook scan -j N: " + scan.cli_note);
        for (const auto &j : scan.cli)
            line(format("quelvant-ebook scan -j %-2u mix/: %s wall, speedup %.2f over -j 1, "
                        "peak RSS %s",
                        j.n, fmt_time(j.wall).c_str(), scan.cli[0].wall / j.wall,
                        fmt_kb(j.maxrss_kb).c_str()));
        line(format("ebook_rename_plan, %zu objects (%s of JSON): %s, %.0f entries/s, peak RSS "
                    "%s (input text included)",
                    rename.entries, fmt_size(rename.input_bytes).c_str(),
                    fmt_time(rename.seconds).c_str(),
                    rename.seconds > 0 ? static_cast<double>(rename.entries) / rename.seconds : 0,
                    fmt_kb(rename.peak_kb).c_str()));
    }

    // ------------------------------------------------------------ goals

    void goal(const std::string &what, const std::string &figure, std::optional<bool> met) {
        line(format("  %-62s %-34s %s", what.c_str(), figure.c_str(),
                    !met   ? "n/a"
                    : *met ? "met"
                           : "NOT MET"));
    }

    void goals_table() {
        line("");
        line("Goals (figures from this run)");
        // Per book, ebook_info against floor2: MOBI/AZW3 within 2x, EPUB within
        // 3x (it inflates what floor2 only reads), FB2 against one plain read.
        issue_goals();
        peer_goal("calibre", "epub", 100, true);
        for (const char *f : {"epub", "mobi", "azw3", "fb2"})
            peer_goal("exiftool", f, 50, false);
        for (const char *f : {"epub", "mobi", "azw3"})
            growth_goal(f);
        goal("ebook_scan_dir within 1.5x floor2",
             format("%.2fx%s", scan.scan / scan.floor2,
                    scan.errors ? format(" (%zu books unread)", scan.errors).c_str() : ""),
             scan.scan > 0 && scan.floor2 > 0 && scan.errors == 0
                 ? std::optional<bool>(scan.scan <= 1.5 * scan.floor2)
                 : std::nullopt);
        memory_goal();
        if (scan.cli.size() > 1) {
            // Taken as speeding up with cores: at least half of a linear
            // gain up to four threads.
            // The most threads that had a core each.
            const auto *last = &scan.cli[0];
            for (const auto &j : scan.cli)
                if (j.n <= cores_available() && j.n > last->n)
                    last = &j;
            double speedup = scan.cli[0].wall / last->wall;
            double wanted = std::min(last->n, 4u) / 2.0;
            goal(format("quelvant-ebook scan -j %u >= %.1fx faster than -j 1", last->n, wanted),
                 format("%.2fx (%u cores)", speedup, cores_available()), speedup >= wanted);
        } else {
            goal("quelvant-ebook scan -j N speeds up with cores", "not measured", std::nullopt);
        }
        goal("ebook_rename_plan on 100,000 entries in about a second", fmt_time(rename.seconds),
             rename.seconds > 0 ? std::optional<bool>(rename.seconds <= 1.5) : std::nullopt);
    }

    // The largest ratio over the groups of the formats named, and where.
    template <class Ratio>
    std::pair<double, std::string> worst_over(std::initializer_list<const char *> formats,
                                              Ratio ratio) const {
        double worst = -1;
        std::string at;
        for (const auto &g : groups) {
            if (std::find_if(formats.begin(), formats.end(),
                             [&](const char *f) { return g.format == f; }) == formats.end())
                continue;
            double r = ratio(g);
            if (r > worst) {
                worst = r;
                at = g.format + " " + g.group;
            }
        }
        return {worst, at};
    }

    void ratio_goal(const std::string &what, std::pair<double, std::string> r, double limit) {
        goal(what, r.first > 0 ? format("%.2fx (%s)", r.first, r.second.c_str()) : "not measured",
             r.first > 0 ? std::optional<bool>(r.first <= limit) : std::nullopt);
    }

    // Each group's median over a floor's median; -1 when a call failed.
    static double over(const stats &lib, const stats &floor) {
        return lib.failed == 0 && lib.median > 0 && floor.median > 0 ? lib.median / floor.median
                                                                     : -1;
    }

    // Per book, warm and cold, the floors of the speed issue; the tool per
    // book against a process that only reads the book's tail.
    void issue_goals() {
        auto warm = [](const group_result &g) {
            return over(g.ops[op_info].st, g.ops[op_floor2].st);
        };
        auto cold = [](const group_result &g) { return over(g.cold_info, g.cold_floor2); };
        ratio_goal("ebook_info warm, MOBI/AZW3 <= 2x floor2 (worst group)",
                   worst_over({"mobi", "azw3"}, warm), 2);
        ratio_goal("ebook_info warm, EPUB <= 3x floor2 (worst group)", worst_over({"epub"}, warm),
                   3);
        ratio_goal("ebook_info warm, FB2 <= 1.5x one plain read (worst group)",
                   worst_over({"fb2"}, warm), 1.5);
        large_fb2_spread_goal();
        if (!opt.no_cold)
            ratio_goal("ebook_info cold, EPUB and MOBI/AZW3 <= 1.2x floor2 (worst group)",
                       worst_over({"epub", "mobi", "azw3"}, cold), 1.2);
        tool_goal();
    }

    void tool_goal() {
        ratio_goal("quelvant-ebook info --json <= 1.5x the process floor (worst group)",
                   worst_over({"epub", "mobi", "azw3", "fb2"},
                              [](const group_result &g) { return over(g.cli_info, g.cli_floor); }),
                   1.5);
    }

    // Judged on ebook_info alone; floor2's own spread, the same reads without
    // the library, is shown beside it to tell the machine's noise.
    void large_fb2_spread_goal() {
        auto of = [](op o) {
            return
                [o](const group_result &g) { return g.group == "large" ? spread(g.ops[o]) : -1; };
        };
        const auto info = worst_over({"fb2"}, of(op_info));
        const double floor = worst_over({"fb2"}, of(op_floor2)).first;
        goal("ebook_info, large FB2: slowest pass <= 1.5x the fastest",
             info.first > 0 ? format("%.2fx (floor2 %.2fx)", info.first, floor) : "not measured",
             info.first > 0 ? std::optional<bool>(info.first <= 1.5) : std::nullopt);
    }

    // The library at least `factor` times faster than a peer on every group
    // of a format.
    void peer_goal(const char *peer, const char *format_name, double factor, bool calibre) {
        double worst = -1;
        bool any = false, complete = true;
        for (const auto &g : groups) {
            if (g.format != format_name)
                continue;
            any = true;
            const auto &p = calibre ? g.calibre : g.exiftool;
            const stats &lib = g.ops[op_info].st;
            double per = peer_per_book(p, calibre);
            double mine = calibre ? lib.median : lib.mean;
            if (per <= 0 || mine <= 0 || lib.failed) {
                complete = false;
                continue;
            }
            double r = per / mine;
            worst = worst < 0 ? r : std::min(worst, r);
        }
        if (!any)
            return;
        std::string what = format(">=%.0fx faster than %s, %s ebook_info (slowest group)", factor,
                                  peer, format_name);
        if (worst < 0)
            goal(what, "not measured", std::nullopt);
        else
            goal(what, format("%.0fx%s", worst, complete ? "" : " (some groups unread)"),
                 complete ? std::optional<bool>(worst >= factor) : std::nullopt);
    }

    // The largest book against the small group's median.
    void growth_goal(const char *format_name) {
        const group_result *small = nullptr, *large = nullptr;
        for (const auto &g : groups) {
            if (g.format == format_name && g.group == "small")
                small = &g;
            if (g.format == format_name && g.group == "large")
                large = &g;
        }
        if (!small || !large)
            return;
        const op_result &big = large->ops[op_info];
        size_t biggest = 0;
        for (size_t i = 0; i < large->books.size(); ++i)
            if (large->books[i].size > large->books[biggest].size)
                biggest = i;
        double r = big.t[biggest] / small->ops[op_info].st.median;
        bool read = big.st.failed == 0 && small->ops[op_info].st.failed == 0;
        goal(format("%s ebook_info: %s book <= 2x a ~200 KB one", format_name,
                    fmt_size(static_cast<double>(large->books[biggest].size)).c_str()),
             read ? format("%.2fx", r) : "not read",
             read ? std::optional<bool>(r <= 2) : std::nullopt);
    }

    // Peak memory of ebook_info on the large group against the small one.
    void memory_goal() {
        std::optional<long> worst;
        std::string at;
        for (const auto &g : groups) {
            if (g.group != "large")
                continue;
            for (const auto &s : groups)
                if (s.format == g.format && s.group == "small") {
                    long grow = g.ops[op_info].peak_kb - s.ops[op_info].peak_kb;
                    if (!worst || grow > *worst) {
                        worst = grow;
                        at = g.format;
                    }
                }
        }
        if (!worst)
            return;
        goal("ebook_info peak memory not growing with book size",
             format("%+.1f MB large vs small (%s)", *worst / 1024.0, at.c_str()),
             *worst < 8 * 1024);
    }

    // ------------------------------------------------------------ main

    // What the real rows hold and where their books come from.
    std::string real_books_note(const std::vector<book> &real) const {
        std::map<std::string, size_t> per;
        double bytes = 0;
        for (const auto &b : real) {
            ++per[b.format];
            bytes += static_cast<double>(b.size);
        }
        std::string counts;
        for (const auto &[f, n] : per)
            counts += (counts.empty() ? "" : ", ") + std::to_string(n) + " " + f;
        return format("real: the books of %s (%s; %s), made by scripts/realbooks.py from "
                      "Debian's archive: the EPUB books as Debian's documentation packages ship "
                      "them; Debian ships no MOBI, AZW3 or FB2 book, so those rows are calibre's "
                      "conversions (ebook-convert) of the same EPUB books. floor2 of a real EPUB "
                      "reads container.xml and the member named *.opf; no peers on them.",
                      opt.real.c_str(), counts.c_str(), fmt_size(bytes).c_str());
    }

    void header() {
        double bytes = 0;
        for (const auto &b : all)
            bytes += static_cast<double>(b.size);
        char when[64];
        std::time_t t = std::time(nullptr);
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&t));
        line(format("Quelvant ebook benchmark, %s%s: %zu books, %s; %u cores to run on; %s", when,
                    opt.label.empty() ? "" : (" (" + opt.label + ")").c_str(), all.size(),
                    fmt_size(bytes).c_str(), cores_available(),
                    opt.passes == 1 ? "1 pass" : format("best of %d passes", opt.passes).c_str()));
        Dl_info lib{};
        if (::dladdr(reinterpret_cast<void *>(&ebook_info), &lib) && lib.dli_fname)
            line(format("Library: %s", lib.dli_fname));
        line("Per-book figures: each book's best time, then the median and mean over its group.");
        line("floor1: open, read every byte, close. floor2: open, read only the bytes a reader "
             "needs (MOBI: PalmDB");
        line("header, record list, record 0; EPUB: last 64 KiB, container.xml and the package "
             "document; FB2: all).");
        line("/floor columns: library time / floor time (1.00 = the floor). Peer columns: peer "
             "time / library time");
        line("(calibre on medians, exiftool on means). Peak RSS: VmHWM of a process that did "
             "only that.");
    }

    // The tool's rows and goal alone (--tool-only).
    std::string tool_report() {
        header();
        cold_and_tool_table();
        line("");
        line("Goals (figures from this run)");
        tool_goal();
        ::unlink(book_list.c_str());
        return text;
    }

    std::string run_all() {
        all = load_manifest(opt.corpus);
        if (all.empty())
            return "";
        if (!opt.real.empty()) {
            std::vector<book> real = load_real(opt.real);
            if (real.empty())
                notes.push_back("no real books in " + opt.real);
            else
                notes.push_back(real_books_note(real));
            all.insert(all.end(), real.begin(), real.end());
        }
        book_list = opt.tmp + format("/bench_books.%ld.tsv", static_cast<long>(::getpid()));
        if (!write_book_list(book_list, all))
            return "";
        bool mobi = false;
        for (const auto &b : all)
            mobi |= b.format == "mobi" || b.format == "azw3";
        if (!mobi)
            notes.push_back("the corpus has no MOBI/AZW3 books (gen/mobi_gen.h missing when it "
                            "was made)");
        if (!opt.formats.empty()) {
            std::erase_if(all, [&](const book &b) {
                return std::find(opt.formats.begin(), opt.formats.end(), b.format) ==
                       opt.formats.end();
            });
            notes.push_back("only the formats of --formats timed; no scans, no rename plan");
        }
        measure_groups();
        if (opt.tool_only)
            return tool_report();
        if (opt.formats.empty()) {
            measure_scan();
            measure_rename();
        }
        if (!opt.no_peers) {
            measure_calibre();
            measure_exiftool();
        } else {
            notes.push_back("peers skipped (--no-peers)");
        }
        header();
        per_book_table("ebook_info, per book", op_info, op_floor2);
        per_book_table("ebook_extract_cover, per book", op_cover, op_floor2_cover);
        floors_table();
        real_books_table();
        cold_and_tool_table();
        fb2_table();
        collections_table();
        goals_table();
        if (!notes.empty()) {
            line("");
            line("Notes");
            for (const auto &n : notes)
                wrapped("  - ", n);
        }
        ::unlink(book_list.c_str());
        return text;
    }
};

bool parse_options(int argc, char **argv, options &o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg == "--no-peers") {
            o.no_peers = true;
        } else if (arg == "--cli" && has_value) {
            o.cli = argv[++i];
        } else if (arg == "--no-cold") {
            o.no_cold = true;
        } else if (arg == "--tool-only") {
            o.tool_only = true;
        } else if (arg == "--proc-floor" && has_value) {
            o.proc_floor = argv[++i];
        } else if (arg == "--peers" && has_value) {
            o.peers = argv[++i];
        } else if (arg == "--tmp" && has_value) {
            o.tmp = argv[++i];
        } else if (arg == "--out" && has_value) {
            o.out = argv[++i];
        } else if (arg == "--real" && has_value) {
            o.real = argv[++i];
        } else if (arg == "--formats" && has_value) {
            o.formats = split(argv[++i], ',');
        } else if (arg == "--label" && has_value) {
            o.label = argv[++i];
        } else if (arg == "--passes" && has_value) {
            o.passes = std::atoi(argv[++i]);
            if (o.passes < 1)
                return false;
        } else if (arg.empty() || arg[0] == '-' || !o.corpus.empty()) {
            return false;
        } else {
            o.corpus = arg;
        }
    }
    return !o.corpus.empty();
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return child_main(argc, argv);
    bench b;
    if (!parse_options(argc, argv, b.opt)) {
        std::fprintf(stderr, "usage: bench_books CORPUS_DIR [--cli PATH] [--proc-floor PATH] "
                             "[--peers DIR] [--no-peers] [--no-cold] [--passes N] [--tmp DIR] "
                             "[--out FILE] [--label TEXT] [--real DIR] [--formats LIST] "
                             "[--tool-only]\n");
        return 2;
    }
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    b.self.assign(self, static_cast<size_t>(n));
    if (b.opt.tmp.empty())
        b.opt.tmp = "/tmp";
    if (b.opt.peers.empty())
        b.opt.peers = ".";
    std::string table = b.run_all();
    if (table.empty()) {
        std::fprintf(stderr, "bench_books: no books in %s/manifest.tsv\n", b.opt.corpus.c_str());
        return 1;
    }
    std::fflush(stderr);
    std::fputs(table.c_str(), stdout);
    if (!b.opt.out.empty()) {
        FILE *f = std::fopen(b.opt.out.c_str(), "w");
        if (!f || std::fputs(table.c_str(), f) < 0 || std::fclose(f) != 0) {
            std::fprintf(stderr, "bench_books: cannot write %s\n", b.opt.out.c_str());
            return 1;
        }
    }
    return 0;
}
