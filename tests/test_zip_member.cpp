// SPDX-License-Identifier: MIT
// A ZIP member read a piece at a time through zip_archive::member_source:
// every pattern of reads gives the bytes that inflating the whole member
// gives, and a forward source makes only a little more than is read.
#include "eb_sub_source.h"
#include "eb_zipread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "positioned_source.h"
#include "zip_gen.h"

namespace {

using quelvant::byte_source;
using quelvant::forward_source;
using quelvant::memory_source;
using quelvant::zip_archive;

// Bytes that deflate to about half their size: words from a small list.
std::string member_bytes(size_t n) {
    static const char *const words[] = {"cover ", "image ",  "header ",  "\xff\xd8",
                                        "frame ", "marker ", "\x00\x01", "segment "};
    std::string s;
    uint32_t x = 12345;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) % 8];
        s += static_cast<char>(x >> 24);
    }
    s.resize(n);
    return s;
}

struct piece_case {
    size_t member; // the member's size
    size_t piece;  // the size of each read
    size_t gap;    // bytes passed over between reads
};

std::string case_name(const ::testing::TestParamInfo<piece_case> &info) {
    return "member" + std::to_string(info.param.member) + "_piece" +
           std::to_string(info.param.piece) + "_gap" + std::to_string(info.param.gap);
}

std::vector<piece_case> piece_cases() {
    // Around the first step (4 KiB), its doublings, the window (128 KiB)
    // and the longest read (64 KiB).
    const size_t members[] = {1, 4095, 8193, 40000, 300001};
    const size_t pieces[] = {1, 511, 4096, 4097, 8191, 8192, 8193, 16385, 32768, 65535, 65536};
    const size_t gaps[] = {0, 1, 5000, 70000, 131072};
    std::vector<piece_case> v;
    for (size_t m : members)
        for (size_t p : pieces)
            for (size_t g : gaps)
                if (p <= m && (g == 0 || m > 8192))
                    v.push_back({m, p, g});
    return v;
}

class MemberPieces : public ::testing::TestWithParam<piece_case> {};

// Reads [off, off + piece) every piece + gap bytes to the end (the last read
// cut at the end), comparing each with the whole member.
void expect_pieces_alike(byte_source &member, const std::string &whole, const piece_case &c) {
    ASSERT_EQ(member.size(), whole.size());
    std::string got;
    size_t reads = 0;
    for (size_t off = 0; off < whole.size(); off += c.piece + c.gap, ++reads) {
        const size_t n = std::min(c.piece, whole.size() - off);
        got.assign(n, '\0');
        ASSERT_TRUE(member.read(off, n, got.data())) << "read at " << off;
        ASSERT_EQ(got, whole.substr(off, n)) << "read at " << off;
    }
    EXPECT_GT(reads, 0u);
    char byte = 0;
    EXPECT_FALSE(member.read(whole.size(), 1, &byte));
}

TEST_P(MemberPieces, ReadsGiveTheWholeMembersBytes) {
    const piece_case c = GetParam();
    const std::string whole = member_bytes(c.member);
    const std::string zip = ebgen::build_zip({ebgen::make_member("cover.jpg", whole)});
    memory_source cheap(zip.data(), zip.size());
    // Reads that are dear (a host's callback): the member's head comes with
    // its local header.
    testutil::positioned_source dear(zip);
    for (byte_source *src :
         {static_cast<byte_source *>(&cheap), static_cast<byte_source *>(&dear)}) {
        zip_archive ar(UINT64_MAX);
        ASSERT_TRUE(ar.open(*src));
        char *all = nullptr;
        size_t all_len = 0;
        ASSERT_TRUE(ar.extract(0, &all, &all_len));
        const std::string extracted(all, all_len);
        std::free(all);
        ASSERT_EQ(extracted, whole);
        std::unique_ptr<byte_source> member = ar.member_source(0);
        ASSERT_TRUE(member);
        expect_pieces_alike(*member, whole, c);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MemberPieces, ::testing::ValuesIn(piece_cases()), case_name);

// The head of a member whose CRC is wrong reads as it is: the CRC covers the
// whole member, which a head does not show (extracting it fails).
TEST(MemberSource, HeadOfAMemberWithAWrongCrcReads) {
    const std::string whole = member_bytes(50000);
    ebgen::zip_member m = ebgen::make_member("cover.jpg", whole);
    m.crc = ebgen::crc32_of(whole) ^ 1u;
    const std::string zip = ebgen::build_zip({m});
    memory_source src(zip.data(), zip.size());
    zip_archive ar(UINT64_MAX);
    ASSERT_TRUE(ar.open(src));
    char *all = nullptr;
    size_t all_len = 0;
    EXPECT_FALSE(ar.extract(0, &all, &all_len));
    std::unique_ptr<byte_source> member = ar.member_source(0);
    ASSERT_TRUE(member);
    std::string head(4096, '\0');
    ASSERT_TRUE(member->read(0, head.size(), head.data()));
    EXPECT_EQ(head, whole.substr(0, head.size()));
}

// Counts what it is asked to make: bytes of a known pattern.
class counting_source final : public forward_source {
  public:
    explicit counting_source(uint64_t size) : forward_source(size) {}
    uint64_t produced = 0;
    static char byte_at(uint64_t i) { return static_cast<char>(i * 7 + i / 251); }

  protected:
    size_t produce(char *out, size_t cap) noexcept override {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(cap, size() - produced));
        for (size_t i = 0; i < n; ++i)
            out[i] = byte_at(produced + i);
        produced += n;
        return n;
    }
};

struct reach_case {
    size_t piece;
    size_t reads;
};

class ForwardReach : public ::testing::TestWithParam<reach_case> {};

// Read from the start, a source makes what the reads reach, at most twice
// that, and never less than the first step unless the reads end sooner.
TEST_P(ForwardReach, MakesLittleMoreThanIsRead) {
    const reach_case c = GetParam();
    counting_source src(64u << 20);
    std::string got(c.piece, '\0');
    for (size_t i = 0; i < c.reads; ++i) {
        ASSERT_TRUE(src.read(i * c.piece, c.piece, got.data()));
        EXPECT_EQ(got[c.piece - 1], counting_source::byte_at((i + 1) * c.piece - 1));
    }
    const uint64_t reached = static_cast<uint64_t>(c.piece) * c.reads;
    EXPECT_GE(src.produced, reached);
    EXPECT_LE(src.produced, std::max<uint64_t>(2 * reached, forward_source::k_first_step));
}

// A source smaller than the window reads to its last byte in pieces of
// every size, skips included, and no further.
TEST(ForwardReach, SmallSourcesReadToTheirEnd) {
    for (uint64_t size :
         {uint64_t{1}, uint64_t{4095}, uint64_t{4097}, uint64_t{70000}, uint64_t{131071}}) {
        for (size_t piece : {size_t{1}, size_t{1000}, size_t{4096}, size_t{65536}}) {
            counting_source src(size);
            std::string got(piece, '\0');
            uint64_t at = 0;
            for (; at + piece <= size; at += piece + piece / 2) {
                ASSERT_TRUE(src.read(at, piece, got.data())) << size << " " << piece << " " << at;
                EXPECT_EQ(got.front(), counting_source::byte_at(at));
                EXPECT_EQ(got.back(), counting_source::byte_at(at + piece - 1));
            }
            char last = 0;
            ASSERT_TRUE(src.read(size - 1, 1, &last)) << size << " " << piece;
            EXPECT_EQ(last, counting_source::byte_at(size - 1));
            EXPECT_FALSE(src.read(size, 1, &last));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Reads, ForwardReach,
                         ::testing::Values(reach_case{1, 1}, reach_case{4096, 1},
                                           reach_case{4096, 2}, reach_case{4096, 3},
                                           reach_case{4096, 40}, reach_case{8193, 1},
                                           reach_case{65536, 1}, reach_case{65536, 300},
                                           reach_case{1000, 5000}));

} // namespace
