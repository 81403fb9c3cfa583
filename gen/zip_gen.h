// SPDX-License-Identifier: MIT
// A small ZIP writer over zlib for building test archives in memory, able to
// write honest archives and archives that lie in chosen ways.
#ifndef QUELVANT_GEN_ZIP_GEN_H
#define QUELVANT_GEN_ZIP_GEN_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ebgen {

// Compression methods as the ZIP format numbers them.
constexpr uint16_t zip_stored = 0;
constexpr uint16_t zip_deflated = 8;

// Bytes that are already in their stored form (for instance a deflate
// stream made by deflate_zeros), with the facts the headers need.
struct packed_data {
    std::string bytes;
    uint16_t method = zip_deflated;
    uint64_t size = 0; // inflated size
    uint32_t crc = 0;  // CRC-32 of the inflated bytes
};

struct zip_member {
    std::string name; // stored byte for byte; no UTF-8 flag is set
    std::string data; // the member's contents (ignored when packed is set)
    bool deflate = true;
    std::optional<packed_data> packed;

    // Hostile knobs: each replaces the true value in both headers.
    std::optional<uint32_t> crc;
    std::optional<uint64_t> size;       // uncompressed size
    std::optional<uint64_t> comp_size;  // compressed size
    std::optional<uint16_t> method;     // compression method number
    std::optional<uint64_t> local_size; // uncompressed size in the local header only
    bool encrypted_flag = false;        // general-purpose bit 0
    // Streamed layout (general-purpose bit 3): the local header carries zero
    // CRC and sizes, and a data descriptor after the data carries them.
    bool data_descriptor = false;
    // The central directory lists the member this many times, every entry
    // pointing at its one local header.
    unsigned central_copies = 1;
};

// An honest member: stored or deflated, with true sizes and CRC.
zip_member make_member(std::string name, std::string data, bool deflate = true);

struct zip_options {
    std::string comment;
    // Bytes cut off the end of the central directory (the end record is
    // still written, pointing at the full directory).
    size_t truncate_central = 0;
    // Bytes written before the first local header (a stub, as in
    // self-extracting archives).
    std::string prefix;
    // Writes a ZIP64 end record and its locator before the end record, whose
    // counts, directory size and offset then hold their maximum values.
    bool zip64_end = false;
};

// Raw deflate (no zlib header) of bytes at the given level.
std::string deflate_raw(std::string_view bytes, int level = 6);

// A raw deflate stream of n zero bytes, built without holding them, with its
// CRC-32 and size: a small member (about n / 690 bytes) that inflates to a
// great size.
packed_data deflate_zeros(uint64_t n);

uint32_t crc32_of(std::string_view bytes);

// The archive of members in order, with local headers, the central directory
// and the end record. Sizes of 4 GiB or more get ZIP64 fields; more than
// 65,535 entries need zip64_end.
std::string build_zip(const std::vector<zip_member> &members, const zip_options &options = {});

// The same members written by libzip itself from their data (stored or
// deflated as asked); packed bytes and hostile knobs are ignored. Empty when
// libzip fails.
std::string libzip_archive(const std::vector<zip_member> &members);

} // namespace ebgen

#endif
