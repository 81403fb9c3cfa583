// SPDX-License-Identifier: MIT
// Byte-level helpers shared by the book generators.
#ifndef QUELVANT_GEN_COMMON_H
#define QUELVANT_GEN_COMMON_H

#include <cstdint>
#include <string>
#include <string_view>

namespace ebgen {

void put_be16(std::string &out, uint16_t v);
void put_be32(std::string &out, uint32_t v);
void set_be16(std::string &out, size_t at, uint16_t v);
void set_be32(std::string &out, size_t at, uint32_t v);
// Little-endian writers; each keeps the low bytes of v that fit its width.
void put_le16(std::string &out, uint64_t v);
void put_le32(std::string &out, uint64_t v);
void put_le64(std::string &out, uint64_t v);

// Writes bytes to path, replacing it; false on any failure.
bool write_file(const std::string &path, std::string_view bytes);

// A small valid JPEG and PNG image (a few hundred bytes each) for covers.
std::string tiny_jpeg(uint32_t seed = 0);
std::string tiny_png(uint32_t seed = 0);

} // namespace ebgen

#endif
