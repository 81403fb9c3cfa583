// SPDX-License-Identifier: MIT
// Layout: the marker block, the archive header, one file header and its
// stored data per file, and the end-of-archive block. Each header starts with
// the low 16 bits of the CRC-32 of the rest of the header.
#include "rar_gen.h"
#include "gen_common.h"
#include "zip_gen.h"

#include <cstdint>

namespace ebgen {

namespace {

constexpr uint8_t k_archive_header = 0x73;
constexpr uint8_t k_file_header = 0x74;
constexpr uint8_t k_end_block = 0x7B;
constexpr uint16_t k_long_block = 0x8000;
constexpr uint16_t k_password = 0x0004;
constexpr uint8_t k_method_store = 0x30;
constexpr uint32_t k_dos_time = 0x5A210000; // 2025-01-01 00:00

// A header from its type on, with its CRC put in front.
std::string with_crc(const std::string &body) {
    std::string out;
    put_le16(out, static_cast<uint16_t>(crc32_of(body) & 0xFFFF));
    return out + body;
}

std::string block(uint8_t type, uint16_t flags, const std::string &fields) {
    std::string body;
    body += static_cast<char>(type);
    put_le16(body, flags);
    put_le16(body, static_cast<uint16_t>(7 + fields.size()));
    return with_crc(body + fields);
}

std::string file_block(const rar_file &f) {
    std::string fields;
    put_le32(fields, static_cast<uint32_t>(f.data.size())); // packed size
    put_le32(fields, static_cast<uint32_t>(f.data.size())); // unpacked size
    fields += '\x02';                                       // Windows
    put_le32(fields, crc32_of(f.data));
    put_le32(fields, k_dos_time);
    fields += '\x14'; // version 2.0 to extract
    fields += static_cast<char>(k_method_store);
    put_le16(fields, static_cast<uint16_t>(f.name.size()));
    put_le32(fields, 0x20); // archive attribute
    fields += f.name;
    uint16_t flags = k_long_block | (f.encrypted_flag ? k_password : 0);
    return block(k_file_header, flags, fields) + f.data;
}

} // namespace

std::string build_rar4(const std::vector<rar_file> &files) {
    std::string out("Rar!\x1a\x07\x00", 7);
    out += block(k_archive_header, 0, std::string(6, '\0'));
    for (const rar_file &f : files)
        out += file_block(f);
    out += block(k_end_block, 0x4000, "");
    return out;
}

} // namespace ebgen
