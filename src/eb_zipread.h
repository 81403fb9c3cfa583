// SPDX-License-Identifier: MIT
// A small ZIP reader: the central directory of an archive read through a
// byte_source, and members inflated (libdeflate for whole buffers, zlib for
// streams) with their CRC-32 and size verified. It reads nothing but the end
// of the file, the central directory and the members asked for.
#ifndef QUELVANT_EB_ZIPREAD_H
#define QUELVANT_EB_ZIPREAD_H

#include "eb_source.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct libdeflate_decompressor;

namespace quelvant {

// True when data starts as a ZIP archive's first local header does ("PK"):
// the content sniff of every ZIP-based format.
inline bool starts_like_zip(const char *data, size_t len) {
    return len >= 4 && data[0] == 'P' && data[1] == 'K';
}

struct decompressor_deleter {
    void operator()(libdeflate_decompressor *d) const noexcept;
};

struct zip_entry {
    // The stored bytes, no code-page conversion; they live in the archive's
    // copy of the central directory (or the source's memory).
    std::string_view name;
    uint16_t central_extra = 0; // extra field length in the central header
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t comp_size = 0;
    uint64_t uncomp_size = 0;
    uint64_t local_offset = 0;
};

// The fields that decide what extracting an entry yields: entries alike in
// all of them (the same local member, read the same way) extract to the same
// bytes or fail alike, so a reader may read such a member once.
struct zip_member_key {
    uint64_t local_offset;
    uint64_t comp_size;
    uint64_t uncomp_size;
    uint32_t crc;
    uint16_t method;
    uint16_t flags;
    auto operator<=>(const zip_member_key &) const = default;
};

inline zip_member_key member_key(const zip_entry &e) noexcept {
    return {e.local_offset, e.comp_size, e.uncomp_size, e.crc, e.method, e.flags};
}

class zip_archive {
  public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    // budget: the most bytes that all the members extracted from this archive
    // may inflate to together.
    explicit zip_archive(uint64_t budget) noexcept : budget_(budget) {}

    // Reads the central directory. False when the source is not an archive a
    // ZIP reader can open (no end record, a directory outside the file, a
    // damaged directory entry, a multi-disk archive). May throw bad_alloc.
    bool open(byte_source &src);

    // Lists the members from their local headers, front to back, for an
    // archive whose central directory is missing or damaged (a download cut
    // short). The walk stops at the first thing that is not a whole local
    // member: a member whose data is cut, a streamed member (its sizes come
    // after its data), or anything else. False when no member is found. May
    // throw bad_alloc.
    bool open_local(byte_source &src);

    size_t count() const noexcept { return entries_.size(); }
    const zip_entry &entry(size_t i) const noexcept { return entries_[i]; }

    // Index of the first member whose whole stored name equals `name`, ASCII
    // letters compared without regard to case; npos when there is none.
    size_t find(std::string_view name) const noexcept;

    // Inflates member i into a heap buffer (C allocator, a NUL after the
    // bytes). False for a missing or damaged member, an unknown method,
    // encryption, a CRC or size mismatch, and a member larger than what is
    // left of the budget; each member's claimed size is taken from the budget
    // before it is read, whether it then reads or not. Exhausted memory throws
    // bad_alloc.
    bool extract(size_t i, char **out, size_t *out_len) const;

    // Member i as a source of its stored or inflated bytes, read in place or
    // inflated as far as they are read (forward only, see forward_source); for
    // reading the head of a member without extracting it. Nothing is checked
    // against the CRC, and nothing is taken from the budget. nullptr for a
    // missing or damaged member, an unknown method or encryption. The archive
    // and its source must outlive it. May throw bad_alloc.
    std::unique_ptr<byte_source> member_source(size_t i) const;

  private:
    // Where a member's stored data starts, and the bytes when in memory.
    struct member_data {
        uint64_t offset = 0;
        const unsigned char *bytes = nullptr;
    };
    bool locate(const zip_entry &e, byte_store &store, member_data &at) const;
    bool decode(const zip_entry &e, const member_data &at, char *out, size_t n) const;
    const unsigned char *in_memory(uint64_t off, size_t n) const noexcept;
    const unsigned char *bytes_at(uint64_t off, size_t n, byte_store &store) const;
    libdeflate_decompressor *decompressor() const;
    bool read_tail(size_t n);
    size_t last_end_record(size_t end) const;
    bool read_end_record(size_t at);
    bool read_directory(uint64_t offset, uint64_t size, uint64_t total);
    byte_source *src_ = nullptr;
    std::vector<zip_entry> entries_;
    // The names of the members listed by open_local, end to end.
    std::string local_names_;
    // The end of the file as read to find the end record, and the central
    // directory when it does not lie inside that tail.
    byte_store tail_store_, cd_store_;
    const unsigned char *tail_ = nullptr;
    uint64_t tail_off_ = 0;
    size_t tail_len_ = 0;
    // Spending the budget, or making the decompressor that every member
    // shares, does not change what the archive lists.
    mutable uint64_t budget_;
    mutable std::unique_ptr<libdeflate_decompressor, decompressor_deleter> decompressor_;
};

} // namespace quelvant

#endif
