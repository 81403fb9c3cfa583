// The ZIP layer of the EPUB reader. Archives are read in place from the loaded
// book through libzip; members are inflated into heap buffers that never grow
// past the library's file-size ceiling, whatever the headers claim.
#include "eb_support.h"

#include <cstdint>
#include <cstring>
#include <zip.h>

namespace quelvant {

namespace {

// The end-of-central-directory record alone takes 22 bytes: nothing shorter
// can be an archive.
constexpr size_t k_smallest_archive = 22;

// Deflate turns one input byte into at most 1032 output bytes (a 258-byte
// match in under two bits). Reserving more than that for a member would trust
// a size that its compressed data cannot back.
constexpr uint64_t k_deflate_ratio = 1032;

// The first reservation for a member whose claimed size cannot be checked
// against its data; the buffer doubles from there as bytes arrive.
constexpr uint64_t k_first_chunk = uint64_t{64} << 10;

constexpr zip_flags_t k_lookup_flags = ZIP_FL_NOCASE | ZIP_FL_ENC_RAW;

class error_holder {
  public:
    error_holder() noexcept { zip_error_init(&err_); }
    ~error_holder() { zip_error_fini(&err_); }
    error_holder(const error_holder &) = delete;
    error_holder &operator=(const error_holder &) = delete;
    zip_error_t *get() noexcept { return &err_; }

  private:
    zip_error_t err_;
};

struct source_deleter {
    void operator()(zip_source_t *s) const noexcept { zip_source_free(s); }
};

struct file_deleter {
    void operator()(zip_file_t *f) const noexcept { zip_fclose(f); }
};

struct archive_deleter {
    void operator()(zip_t *za) const noexcept { zip_discard(za); }
};

using archive_ptr = std::unique_ptr<zip_t, archive_deleter>;

// What the member's data can expand to: its claimed compressed size times the
// deflate ratio, or the ceiling when that is unknown or larger.
uint64_t plausible_size(const zip_stat_t &st) {
    if (!(st.valid & ZIP_STAT_COMP_SIZE) || st.comp_size > EB_MAX_FILE_SIZE / k_deflate_ratio)
        return EB_MAX_FILE_SIZE;
    uint64_t n = st.comp_size * k_deflate_ratio;
    return n < k_first_chunk ? k_first_chunk : n;
}

// Makes room for at least one more byte, never beyond limit bytes of data
// (the block keeps one byte more for the NUL). False when memory runs out.
bool grow(c_str &buf, uint64_t &cap, uint64_t limit) {
    uint64_t next = cap < k_first_chunk / 2 ? k_first_chunk : cap * 2;
    if (next > limit)
        next = limit;
    char *p = static_cast<char *>(std::realloc(buf.get(), next + 1));
    if (!p)
        return false;
    (void)buf.release();
    buf.reset(p);
    cap = next;
    return true;
}

// Reads the open member to its end into a fresh block. libzip checks the
// CRC-32 (and the size) only when a read reaches the end of the data, so the
// loop always asks once more after the last byte it expects.
char *read_to_end(zip_file_t *f, uint64_t claimed, bool size_known, uint64_t first_cap,
                  size_t *out_size) {
    uint64_t cap = first_cap;
    c_str buf(static_cast<char *>(std::malloc(cap + 1)));
    if (!buf)
        return nullptr;
    uint64_t got = 0;
    for (;;) {
        if (got == cap) {
            if (cap == claimed)
                break;
            if (!grow(buf, cap, claimed))
                return nullptr;
        }
        zip_int64_t n = zip_fread(f, buf.get() + got, cap - got);
        if (n < 0)
            return nullptr;
        if (n == 0)
            break;
        got += static_cast<uint64_t>(n);
    }
    if (size_known && got != claimed)
        return nullptr;
    // One byte past the claimed size is an inconsistent (or over-large) member;
    // the end-of-data read is where a CRC mismatch shows.
    char probe;
    if (zip_fread(f, &probe, 1) != 0)
        return nullptr;
    buf.get()[got] = '\0';
    *out_size = static_cast<size_t>(got);
    return buf.release();
}

} // namespace

// The archive held in [data, data + len), read in place, or NULL when the
// bytes are not one. Close it with zip_discard.
zip_t *open_zip_bytes(const char *data, size_t len) noexcept {
    // libzip opens an empty buffer as a new, empty archive; a reader must not.
    if (!data || len < k_smallest_archive)
        return nullptr;
    error_holder error;
    std::unique_ptr<zip_source_t, source_deleter> src(
        zip_source_buffer_create(data, len, 0, error.get()));
    if (!src)
        return nullptr;
    zip_t *za = zip_open_from_source(src.get(), ZIP_RDONLY, error.get());
    if (!za)
        return nullptr;
    (void)src.release(); // the archive owns the source now
    return za;
}

// Index of the member whose whole stored name (raw bytes) equals name with
// ASCII case ignored, or -1.
zip_int64_t find_zip_member(zip_t *za, const char *name) noexcept {
    if (!za || !name)
        return -1;
    return zip_name_locate(za, name, k_lookup_flags);
}

// The inflated, verified bytes of member index of the archive of archive_len
// bytes, with a NUL after them (not counted in *out_size), or NULL when the
// member cannot be read, fails its CRC, does not hold the sizes it claims or
// exceeds EB_MAX_FILE_SIZE. Sets no message. Free the result with free().
char *read_zip_member(zip_t *za, size_t archive_len, zip_uint64_t index,
                      size_t *out_size) noexcept {
    *out_size = 0;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, 0, &st) != 0)
        return nullptr;
    // Compressed data that would run past the archive's end means a corrupt
    // entry, even when the stream inside happens to end in time.
    if ((st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size > archive_len)
        return nullptr;
    bool size_known = (st.valid & ZIP_STAT_SIZE) != 0;
    uint64_t claimed = size_known ? st.size : EB_MAX_FILE_SIZE;
    if (claimed > EB_MAX_FILE_SIZE)
        return nullptr;
    std::unique_ptr<zip_file_t, file_deleter> f(zip_fopen_index(za, index, 0));
    if (!f)
        return nullptr;
    uint64_t plausible = plausible_size(st);
    uint64_t first_cap = claimed < plausible ? claimed : plausible;
    return read_to_end(f.get(), claimed, size_known, first_cap, out_size);
}

} // namespace quelvant

using namespace quelvant;

extern "C" {

int eb_zip_ok(const char *data, size_t len) {
    archive_ptr za(open_zip_bytes(data, len));
    return za ? 1 : 0;
}

char *eb_zip_extract(const char *data, size_t len, const char *name, size_t *out_size) {
    size_t ignored = 0;
    size_t *size = out_size ? out_size : &ignored;
    *size = 0;
    archive_ptr za(open_zip_bytes(data, len));
    if (!za) {
        eb_set_error("not a valid ZIP archive");
        return nullptr;
    }
    zip_int64_t index = find_zip_member(za.get(), name);
    char *bytes = index >= 0
                      ? read_zip_member(za.get(), len, static_cast<zip_uint64_t>(index), size)
                      : nullptr;
    if (!bytes) {
        eb_set_error("missing zip entry: %s", name ? name : "");
        return nullptr;
    }
    return bytes;
}

} // extern "C"
