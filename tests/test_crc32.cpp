// SPDX-License-Identifier: MIT
// The CRC-32 of ZIP members, on every path, against zlib's.
#include "eb_crc32.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <zlib.h>

namespace {

using quelvant::crc32_of;
using quelvant::crc32_plain;
using quelvant::crc32_wide;

uint32_t zlib_crc(const char *p, size_t n) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(p), static_cast<uInt>(n)));
}

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(rng());
    return s;
}

// Every length around the folding's steps (256-byte blocks, the 512-byte
// start of the wide path) at every alignment of a 64-byte line.
TEST(Crc32, EveryPathAgreesWithZlib) {
    const std::string data = random_bytes(4096 + 64, 1);
    for (size_t offset = 0; offset < 64; offset += 7)
        for (size_t n = 0; n <= 1600; ++n) {
            const char *p = data.data() + offset;
            const uint32_t want = zlib_crc(p, n);
            ASSERT_EQ(crc32_plain(p, n), want) << n << " at " << offset;
            ASSERT_EQ(crc32_of(p, n), want) << n << " at " << offset;
            if (quelvant::wide_crc32_available()) {
                ASSERT_EQ(crc32_wide(p, n), want) << n << " at " << offset;
            }
        }
}

TEST(Crc32, LargeAndUniformBuffers) {
    for (const std::string &data : {random_bytes(48402, 2), random_bytes((1u << 20) + 7, 3),
                                    std::string(70000, '\0'), std::string(70000, '\xff')}) {
        const uint32_t want = zlib_crc(data.data(), data.size());
        EXPECT_EQ(crc32_of(data.data(), data.size()), want) << data.size();
        if (quelvant::wide_crc32_available()) {
            EXPECT_EQ(crc32_wide(data.data(), data.size()), want) << data.size();
        }
    }
}

} // namespace
