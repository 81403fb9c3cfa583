// SPDX-License-Identifier: MIT
#include "gen_common.h"

#include <cstdio>
#include <memory>

namespace ebgen {

// Appends or overwrites fixed-width integers in byte strings, saves a string to disk and makes
// small picture-like byte strings. The wider put functions are built from the narrower ones, so
// byte order is decided by which half goes first: 0x12345678 becomes 12 34 56 78 with put_be32 and
// 78 56 34 12 with put_le32.
void put_be16(std::string &out, uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xFF));
}

void put_be32(std::string &out, uint32_t v) {
    put_be16(out, static_cast<uint16_t>(v >> 16));
    put_be16(out, static_cast<uint16_t>(v & 0xFFFF));
}

// Takes a wide value and keeps only its low 16 bits, so larger values are cut without notice.
void put_le16(std::string &out, uint64_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put_le32(std::string &out, uint64_t v) {
    put_le16(out, v & 0xFFFF);
    put_le16(out, (v >> 16) & 0xFFFF);
}

void put_le64(std::string &out, uint64_t v) {
    put_le32(out, v & 0xFFFFFFFFu);
    put_le32(out, v >> 32);
}

// Overwrites in place and never grows the string: at + 1 must already lie inside it.
void set_be16(std::string &out, size_t at, uint16_t v) {
    out[at] = static_cast<char>(v >> 8);
    out[at + 1] = static_cast<char>(v & 0xFF);
}

void set_be32(std::string &out, size_t at, uint32_t v) {
    set_be16(out, at, static_cast<uint16_t>(v >> 16));
    set_be16(out, at + 2, static_cast<uint16_t>(v & 0xFFFF));
}

bool write_file(const std::string &path, std::string_view bytes) {
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!f)
        return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        return false;
    // Buffered bytes may fail to reach the disk only at close, so the result counts. release()
    // keeps the deleter from closing the file twice.
    return std::fclose(f.release()) == 0;
}

// Not decodable pictures, only the signatures and a body of the usual shape:
// the library recognises covers by their first bytes and copies them whole.
std::string tiny_jpeg(uint32_t seed) {
    // The length is explicit because the literal holds zero bytes. With 300 body bytes and the end
    // marker the result has 322 bytes.
    std::string s("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    for (uint32_t i = 0; i < 300; ++i)
        s.push_back(static_cast<char>((i * 31 + seed * 7) & 0xFF));
    s.append("\xFF\xD9", 2);
    return s;
}

std::string tiny_png(uint32_t seed) {
    std::string s("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16);
    for (uint32_t i = 0; i < 300; ++i)
        s.push_back(static_cast<char>((i * 17 + seed * 3) & 0xFF));
    s.append("\x00\x00\x00\x00IEND\xAE\x42\x60\x82", 12);
    return s;
}

} // namespace ebgen
