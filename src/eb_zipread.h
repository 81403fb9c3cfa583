// SPDX-License-Identifier: MIT
// A small ZIP reader: the central directory of an archive read through a
// byte_source, and members inflated with zlib with their CRC-32 and size
// verified. It reads nothing but the end records, the central directory and
// the members asked for.
#ifndef QUELVANT_EB_ZIPREAD_H
#define QUELVANT_EB_ZIPREAD_H

#include "eb_source.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quelvant {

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

class zip_archive {
  public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    // Reads the central directory. False when the source is not an archive a
    // ZIP reader can open (no end record, a directory outside the file, a
    // damaged directory entry, a multi-disk archive). May throw bad_alloc.
    bool open(byte_source &src);

    size_t count() const noexcept { return entries_.size(); }
    const zip_entry &entry(size_t i) const noexcept { return entries_[i]; }

    // Index of the first member whose whole stored name equals `name`, ASCII
    // letters compared without regard to case; npos when there is none.
    size_t find(std::string_view name) const noexcept;

    enum class status { ok, failed, no_memory };

    // Inflates member i into a heap buffer (C allocator, a NUL after the
    // bytes) of at most `limit` bytes. `failed` covers a missing or damaged
    // member, an unknown method, encryption, a CRC or size mismatch and a
    // member larger than the limit.
    status extract(size_t i, uint64_t limit, char **out, size_t *out_len) const noexcept;

  private:
    bool scan_tail(const unsigned char *tail, uint64_t tail_off, size_t tail_len,
                   uint64_t tried_from);
    bool read_directory(uint64_t offset, uint64_t size, uint64_t total);
    byte_source *src_ = nullptr;
    std::vector<zip_entry> entries_;
    // The end of the file as read to find the end record, and the central
    // directory when it does not lie inside that tail.
    byte_store tail_store_, cd_store_;
    const unsigned char *tail_ = nullptr;
    uint64_t tail_off_ = 0;
    size_t tail_len_ = 0;
};

} // namespace quelvant

#endif
