// SPDX-License-Identifier: MIT
#include "eb_zipread.h"
#include "eb_crc32.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>
#include <memory>
#include <new>
#include <zlib.h>

namespace quelvant {
namespace {

constexpr size_t k_eocd_size = 22;
constexpr size_t k_max_comment = 65535;
constexpr size_t k_zip64_locator_size = 20;
constexpr size_t k_zip64_eocd_size = 56;
constexpr size_t k_central_header_size = 46;
constexpr uint32_t k_central_signature = 0x02014b50; // "PK\1\2"
constexpr size_t k_local_header_size = 30;
// Deflate cannot expand data by more than about 1032 to 1; a member that
// claims more is damaged, and refusing it up front keeps a small archive from
// reserving memory for a size it can never fill.
constexpr uint64_t k_max_deflate_ratio = 1032;
constexpr size_t k_chunk = 64 * 1024;
// The tail read first to find the end record. It holds the whole central
// directory of typical books (up to some 400 members) in one read, which
// costs less than a 4 KiB read and a second one for the directory. (A
// process that reads one book faults in each of its pages; an 8 KiB tail
// spared it six on most books, but a book of 250 members then paid a second
// read, and large books took up to half as long again as small ones.) Only
// an archive comment longer than that needs the longest tail.
constexpr size_t k_first_tail = 32 * 1024;
constexpr size_t k_longest_tail = k_eocd_size + k_max_comment;
// Compressed data up to this size is read together with its local header in
// one request, and inflated in one step.
constexpr uint64_t k_single_read = 256 * 1024;

uint16_t le16(const unsigned char *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const unsigned char *p) {
    return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

unsigned char ascii_lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(static_cast<unsigned char>(a[i])) !=
            ascii_lower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Replaces the 32-bit fields that a ZIP64 extra field carries.
void apply_zip64_extra(zip_entry &e, const unsigned char *extra, size_t n, bool want_uncomp,
                       bool want_comp, bool want_offset) {
    size_t at = 0;
    while (at + 4 <= n) {
        uint16_t id = le16(extra + at);
        uint16_t len = le16(extra + at + 2);
        at += 4;
        if (len > n - at)
            return;
        if (id == 0x0001) {
            const unsigned char *f = extra + at;
            size_t left = len;
            auto take = [&](uint64_t &field) {
                if (left >= 8) {
                    field = le64(f);
                    f += 8;
                    left -= 8;
                }
            };
            if (want_uncomp)
                take(e.uncomp_size);
            if (want_comp)
                take(e.comp_size);
            if (want_offset)
                take(e.local_offset);
            return;
        }
        at += len;
    }
}

// Where the central directory lies, as an end record tells it.
struct directory_span {
    uint64_t disk, cd_disk, on_disk, total, size, offset;
    uint64_t end; // the directory ends at or before this offset
    bool needs_zip64() const {
        return total == 0xFFFF || on_disk == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF;
    }
};

directory_span classic_span(const unsigned char *r, uint64_t eocd_pos) {
    return {le16(r + 4),  le16(r + 6),  le16(r + 8), le16(r + 10),
            le32(r + 12), le32(r + 16), eocd_pos};
}

// A ZIP64 end locator right before the end record points at the ZIP64 end
// record, whose fields then replace the classic ones. Without a locator the
// classic fields stand even at their maximum: an archive of exactly 65,535
// entries needs no ZIP64. False when a locator's record cannot be read.
bool apply_zip64_end(byte_source &src, directory_span &d) {
    uint64_t eocd_pos = d.end;
    unsigned char loc[k_zip64_locator_size];
    if (eocd_pos < k_zip64_locator_size ||
        !src.read(eocd_pos - k_zip64_locator_size, sizeof loc, loc) ||
        std::memcmp(loc, "PK\x06\x07", 4) != 0)
        return true;
    uint64_t rec_off = le64(loc + 8);
    unsigned char rec[k_zip64_eocd_size];
    if (rec_off > eocd_pos - k_zip64_locator_size || !src.read(rec_off, sizeof rec, rec) ||
        std::memcmp(rec, "PK\x06\x06", 4) != 0)
        return false;
    d.disk = le32(rec + 16);
    d.cd_disk = le32(rec + 20);
    d.on_disk = le64(rec + 24);
    d.total = le64(rec + 32);
    d.size = le64(rec + 40);
    d.offset = le64(rec + 48);
    d.end = rec_off;
    return true;
}

// A raw-deflate zlib stream; zlib fails to set one up only for want of memory.
struct inflater {
    z_stream zs{};
    inflater() {
        if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
            throw std::bad_alloc();
    }
    ~inflater() { inflateEnd(&zs); }
    inflater(const inflater &) = delete;
    inflater &operator=(const inflater &) = delete;
};

} // namespace

bool zip_archive::open(byte_source &src) {
    src_ = &src;
    entries_.clear();
    uint64_t size = src.size();
    if (size < k_eocd_size)
        return false;
    // The first read usually holds the end record and the whole directory;
    // a file no longer than the longest tail is read whole, members and all.
    // Only when the first read holds no end record is the longest tail read.
    size_t n = static_cast<size_t>(size <= k_longest_tail ? size : k_first_tail);
    if (!read_tail(n))
        return false;
    size_t at = last_end_record(n);
    if (at == npos && n < size && n < k_longest_tail) {
        size_t first = n;
        n = static_cast<size_t>(std::min<uint64_t>(size, k_longest_tail));
        if (!read_tail(n))
            return false;
        at = last_end_record(n - first); // the records that start before the first tail
    }
    return at != npos && read_end_record(at);
}

bool zip_archive::open_local(byte_source &src) {
    constexpr uint32_t local_signature = 0x04034b50; // "PK\3\4"
    constexpr uint16_t streamed = 0x08;
    src_ = &src;
    entries_.clear();
    local_names_.clear();
    const uint64_t size = src.size();
    unsigned char h[k_local_header_size];
    std::vector<size_t> name_lengths; // the views are made once the names stop growing
    for (uint64_t off = 0; size - off >= k_local_header_size;) {
        if (!src.read(off, sizeof h, h) || le32(h) != local_signature)
            break;
        zip_entry e;
        e.flags = le16(h + 6);
        e.method = le16(h + 8);
        e.crc = le32(h + 14);
        e.comp_size = le32(h + 18);
        e.uncomp_size = le32(h + 22);
        e.local_offset = off;
        size_t name_len = le16(h + 26), extra_len = le16(h + 28);
        e.central_extra = static_cast<uint16_t>(extra_len);
        uint64_t data = off + k_local_header_size + name_len + extra_len;
        if ((e.flags & streamed) || e.comp_size == 0xFFFFFFFF || data > size ||
            e.comp_size > size - data)
            break;
        size_t at = local_names_.size();
        local_names_.resize(at + name_len);
        if (!src.read(off + k_local_header_size, name_len, local_names_.data() + at))
            break;
        name_lengths.push_back(name_len);
        entries_.push_back(e);
        off = data + e.comp_size;
    }
    size_t at = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        entries_[i].name = std::string_view(local_names_.data() + at, name_lengths[i]);
        at += name_lengths[i];
    }
    return !entries_.empty();
}

bool zip_archive::read_tail(size_t n) {
    const uint64_t size = src_->size();
    tail_ = fetch(*src_, size - n, n, tail_store_);
    tail_off_ = size - n;
    tail_len_ = tail_ ? n : 0;
    return tail_ != nullptr;
}

// The position in the tail of the last end record that starts before `end`
// and whose comment ends exactly at the end of the file; npos when there is
// none. Only that record counts: one written inside its comment is not taken
// for it, and an archive whose end record does not check out is no archive.
size_t zip_archive::last_end_record(size_t end) const {
    const unsigned char *tail = tail_;
    for (size_t p = std::min(end, tail_len_ - k_eocd_size + 1); p-- > 0;)
        if (tail[p] == 'P' && std::memcmp(tail + p, "PK\x05\x06", 4) == 0 &&
            static_cast<size_t>(le16(tail + p + 20)) == tail_len_ - p - k_eocd_size)
            return p;
    return npos;
}

// Reads the directory that the end record at `at` in the tail describes.
bool zip_archive::read_end_record(size_t at) {
    directory_span d = classic_span(tail_ + at, tail_off_ + at);
    if (d.needs_zip64() && !apply_zip64_end(*src_, d))
        return false;
    if (d.disk != 0 || d.cd_disk != 0 || d.on_disk != d.total)
        return false; // multi-disk archives are not read
    if (d.offset > d.end || d.size > d.end - d.offset)
        return false;
    if (d.total > d.size / k_central_header_size)
        return false;
    if (read_directory(d.offset, d.size, d.total))
        return true;
    entries_.clear();
    return false;
}

bool zip_archive::read_directory(uint64_t offset, uint64_t size, uint64_t total) {
    const unsigned char *cd = bytes_at(offset, static_cast<size_t>(size), cd_store_);
    if (!cd)
        return false;
    entries_.reserve(static_cast<size_t>(total));
    size_t at = 0;
    for (uint64_t i = 0; i < total; ++i) {
        if (size - at < k_central_header_size || le32(cd + at) != k_central_signature)
            return false;
        const unsigned char *h = cd + at;
        size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
        size_t var_len = name_len + extra_len + comment_len;
        if (size - at - k_central_header_size < var_len)
            return false;
        // Filled in place: an entry built aside and copied in stalls on
        // the copy's reads of the fields just written.
        zip_entry &e = entries_.emplace_back();
        e.flags = le16(h + 8);
        e.method = le16(h + 10);
        e.crc = le32(h + 16);
        e.comp_size = le32(h + 20);
        e.uncomp_size = le32(h + 24);
        e.local_offset = le32(h + 42);
        e.central_extra = static_cast<uint16_t>(extra_len);
        const unsigned char *name = h + k_central_header_size;
        e.name = std::string_view(reinterpret_cast<const char *>(name), name_len);
        bool big_uncomp = e.uncomp_size == 0xFFFFFFFF, big_comp = e.comp_size == 0xFFFFFFFF,
             big_offset = e.local_offset == 0xFFFFFFFF;
        if (big_uncomp || big_comp || big_offset)
            apply_zip64_extra(e, name + name_len, extra_len, big_uncomp, big_comp, big_offset);
        at += k_central_header_size + var_len;
    }
    return true;
}

size_t zip_archive::find(std::string_view name) const noexcept {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (same_name(entries_[i].name, name))
            return i;
    return npos;
}

namespace {

// Inflates a raw deflate stream read from src at data_off in chunks into
// exactly n bytes at out: the way for a member whose compressed bytes are not
// all in memory, which then need not be held beside the inflated ones.
bool inflate_chunks(byte_source &src, uint64_t data_off, uint64_t comp_size, char *out, size_t n) {
    inflater inf;
    inf.zs.next_out = reinterpret_cast<Bytef *>(out);
    inf.zs.avail_out = static_cast<uInt>(n);
    byte_store chunk;
    uint64_t fed = 0;
    int rc = Z_OK;
    // Once the member's size is reached, inflation goes on into one spare
    // byte: any byte landing there is more data than the member claims.
    unsigned char spare;
    bool on_spare = false;
    while (rc != Z_STREAM_END) {
        if (inf.zs.avail_in == 0) {
            if (fed == comp_size)
                return false; // the stream ends too early
            size_t step = static_cast<size_t>(std::min<uint64_t>(k_chunk, comp_size - fed));
            const unsigned char *in = fetch(src, data_off + fed, step, chunk);
            if (!in)
                return false;
            inf.zs.next_in = const_cast<Bytef *>(in);
            inf.zs.avail_in = static_cast<uInt>(step);
            fed += step;
        }
        if (!on_spare && inf.zs.avail_out == 0) {
            inf.zs.next_out = &spare;
            inf.zs.avail_out = 1;
            on_spare = true;
        }
        rc = inflate(&inf.zs, Z_NO_FLUSH);
        if (on_spare && inf.zs.avail_out == 0)
            return false;
        if (rc == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (rc != Z_OK && rc != Z_STREAM_END)
            return false;
    }
    return on_spare ? inf.zs.total_out == n : inf.zs.avail_out == 0;
}

// Whether a member's central entry describes data this reader can extract.
bool readable(const zip_entry &e) {
    if ((e.flags & 1) || (e.method != 0 && e.method != 8))
        return false;
    if (e.method == 0 && e.comp_size != e.uncomp_size)
        return false;
    if (e.method == 8 && e.uncomp_size / k_max_deflate_ratio > e.comp_size)
        return false;
    // Some writers store an empty member as deflated with no data at all,
    // not even an empty stream; other readers take it as empty, and so do we.
    if (e.method == 8 && e.comp_size == 0 && e.uncomp_size != 0)
        return false;
    return true;
}

} // namespace

void decompressor_deleter::operator()(libdeflate_decompressor *d) const noexcept {
    libdeflate_free_decompressor(d);
}

// One decompressor serves every member of the archive.
libdeflate_decompressor *zip_archive::decompressor() const {
    if (!decompressor_) {
        decompressor_.reset(libdeflate_alloc_decompressor());
        if (!decompressor_)
            throw std::bad_alloc();
    }
    return decompressor_.get();
}

// The n bytes at off when they are in memory already: inside the tail read
// when the archive was opened, or in the source itself. NULL otherwise.
const unsigned char *zip_archive::in_memory(uint64_t off, size_t n) const noexcept {
    if (off >= tail_off_ && n <= tail_len_ && off - tail_off_ <= tail_len_ - n)
        return tail_ + (off - tail_off_);
    return reinterpret_cast<const unsigned char *>(src_->view(off, n));
}

// The n bytes at off: in memory already, or read into store.
const unsigned char *zip_archive::bytes_at(uint64_t off, size_t n, byte_store &store) const {
    if (const unsigned char *p = in_memory(off, n))
        return p;
    char *dst = store.reserve(n);
    return src_->read(off, n, dst) ? reinterpret_cast<const unsigned char *>(dst) : nullptr;
}

// Reads the member's local header (into store, unless it is in memory) and
// finds where its data starts; the data is at hand too (bytes non-null) when
// it came with the header or is in memory.
bool zip_archive::locate(const zip_entry &e, byte_store &store, member_data &at) const {
    const uint64_t size = src_->size();
    if (e.local_offset > size || size - e.local_offset < k_local_header_size)
        return false;
    // The local header and a small member's data come in one request, on the
    // guess (nearly always right) that the local extra field is as long as
    // the central one; otherwise the data is read on its own.
    uint64_t want = k_local_header_size;
    if (e.comp_size <= k_single_read)
        want = std::min<uint64_t>(size - e.local_offset, k_local_header_size + e.name.size() +
                                                             e.central_extra + e.comp_size);
    const unsigned char *local = bytes_at(e.local_offset, static_cast<size_t>(want), store);
    if (!local || std::memcmp(local, "PK\x03\x04", 4) != 0)
        return false;
    at.offset = e.local_offset + k_local_header_size + le16(local + 26) + le16(local + 28);
    if (at.offset > size || e.comp_size > size - at.offset)
        return false;
    if (at.offset - e.local_offset + e.comp_size <= want)
        at.bytes = local + (at.offset - e.local_offset);
    else
        at.bytes = in_memory(at.offset, static_cast<size_t>(e.comp_size));
    return true;
}

// Writes the member's n bytes to out: copied when stored (or empty); when
// deflated, inflated in one call by libdeflate if the compressed bytes are at
// hand (the central directory gives both sizes), or by zlib chunk by chunk.
bool zip_archive::decode(const zip_entry &e, const member_data &at, char *out, size_t n) const {
    if (e.method == 0 || e.comp_size == 0) {
        if (at.bytes) {
            if (n)
                std::memcpy(out, at.bytes, n);
            return true;
        }
        return src_->read(at.offset, n, out);
    }
    if (!at.bytes)
        return inflate_chunks(*src_, at.offset, e.comp_size, out, n);
    // Exactly n bytes, no fewer (short output) and no more (no space).
    return libdeflate_deflate_decompress(decompressor(), at.bytes, static_cast<size_t>(e.comp_size),
                                         out, n, nullptr) == LIBDEFLATE_SUCCESS;
}

bool zip_archive::extract(size_t i, char **out, size_t *out_len) const {
    *out = nullptr;
    *out_len = 0;
    if (i >= entries_.size() || !readable(entries_[i]) || entries_[i].uncomp_size > budget_)
        return false;
    const zip_entry &e = entries_[i];
    byte_store store;
    member_data at;
    if (!locate(e, store, at))
        return false;
    budget_ -= e.uncomp_size;
    size_t n = static_cast<size_t>(e.uncomp_size);
    std::unique_ptr<char, void (*)(void *)> buf(static_cast<char *>(std::malloc(n + 1)), std::free);
    if (!buf)
        throw std::bad_alloc();
    if (!decode(e, at, buf.get(), n))
        return false;
    if (crc32_of(buf.get(), n) != e.crc)
        return false;
    buf.get()[n] = '\0';
    *out = buf.release();
    *out_len = n;
    return true;
}

} // namespace quelvant
