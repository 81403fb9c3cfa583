// SPDX-License-Identifier: MIT
// CRC-32 by folding: four 512-bit lanes of the data are carried forward by
// carry-less multiplication with x^d mod P, 256 bytes a step, then folded
// into one 128-bit remainder whose CRC, with the bytes left over, libdeflate
// gives. The libdeflate of Debian 12 folds 128 bits at a time: on a large
// package document or cover this is four times as fast.
#include "eb_crc32.h"

#include <cstring>
#include <libdeflate.h>

#if defined(__x86_64__)
#include "eb_cpu.h"
#include <immintrin.h>
#endif

namespace quelvant {

namespace {

// Below this the setup costs more than the folding saves.
constexpr size_t k_wide_from = 512;

// x^e mod P for the CRC polynomial P = 0x104C11DB7 (not reflected).
constexpr uint32_t x_power_mod(unsigned e) {
    uint32_t r = 1;
    for (unsigned i = 0; i < e; ++i)
        r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    return r;
}

constexpr uint32_t reflect32(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i)
        if (v & (1u << i))
            r |= 1u << (31 - i);
    return r;
}

// The multipliers that carry a 128-bit lane d bits forward, in the bit order
// of the reflected CRC: one for its low 64 bits, one for its high 64 bits.
struct fold_pair {
    alignas(16) uint64_t k[2];
};

constexpr fold_pair fold_by(unsigned d) {
    return {{uint64_t{reflect32(x_power_mod(d + 32))} << 1,
             uint64_t{reflect32(x_power_mod(d - 32))} << 1}};
}

constexpr fold_pair k_fold_2048 = fold_by(2048), k_fold_512 = fold_by(512),
                    k_fold_384 = fold_by(384), k_fold_256 = fold_by(256), k_fold_128 = fold_by(128);
static_assert(k_fold_512.k[0] == 0x154442bd4 && k_fold_512.k[1] == 0x1c6e41596,
              "the published multipliers of a 512-bit fold");

#if defined(__x86_64__)
#define EB_WIDE_CRC __attribute__((target("avx512f,vpclmulqdq,pclmul")))

EB_WIDE_CRC __m512i fold512(__m512i lanes, __m512i k, __m512i next) {
    const __m512i lo = _mm512_clmulepi64_epi128(lanes, k, 0x00);
    const __m512i hi = _mm512_clmulepi64_epi128(lanes, k, 0x11);
    return _mm512_ternarylogic_epi64(lo, hi, next, 0x96); // lo ^ hi ^ next
}

EB_WIDE_CRC __m128i fold128(__m128i lane, const fold_pair &k, __m128i next) {
    const __m128i kk = _mm_load_si128(reinterpret_cast<const __m128i *>(k.k));
    const __m128i lo = _mm_clmulepi64_si128(lane, kk, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(lane, kk, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// (Without the intrinsics that start from an undefined vector, which g++ 12
// warns of as uninitialized.)
EB_WIDE_CRC __m512i wide_pair(const fold_pair &k) {
    const auto lo = static_cast<long long>(k.k[0]), hi = static_cast<long long>(k.k[1]);
    return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

template <int I> EB_WIDE_CRC __m128i lane(__m512i v) {
    return _mm512_maskz_extracti32x4_epi32(0xF, v, I);
}

EB_WIDE_CRC __m512i load512(const unsigned char *p) {
    return _mm512_loadu_si512(p);
}

// n >= 256. The CRC register starts as all ones, xored into the first bytes;
// the remainder then stands for everything folded, so the CRC of it and the
// bytes left, from a register of all ones, is the CRC of the whole.
EB_WIDE_CRC uint32_t fold_all(const unsigned char *p, size_t n) {
    __m512i a0 = _mm512_xor_si512(load512(p), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF));
    __m512i a1 = load512(p + 64), a2 = load512(p + 128), a3 = load512(p + 192);
    const __m512i k2048 = wide_pair(k_fold_2048);
    for (p += 256, n -= 256; n >= 256; p += 256, n -= 256) {
        a0 = fold512(a0, k2048, load512(p));
        a1 = fold512(a1, k2048, load512(p + 64));
        a2 = fold512(a2, k2048, load512(p + 128));
        a3 = fold512(a3, k2048, load512(p + 192));
    }
    const __m512i k512 = wide_pair(k_fold_512);
    const __m512i all = fold512(fold512(fold512(a0, k512, a1), k512, a2), k512, a3);
    __m128i rest = lane<3>(all);
    rest = fold128(lane<0>(all), k_fold_384, rest);
    rest = fold128(lane<1>(all), k_fold_256, rest);
    rest = fold128(lane<2>(all), k_fold_128, rest);
    unsigned char tail[16 + 256];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(tail), rest);
    std::memcpy(tail + 16, p, n);
    return libdeflate_crc32(0xFFFFFFFFu, tail, 16 + n);
}

#endif

} // namespace

bool wide_crc32_available() noexcept {
#if defined(__x86_64__)
    return cpu().avx512_clmul;
#else
    return false;
#endif
}

uint32_t crc32_plain(const void *data, size_t n) noexcept {
    return libdeflate_crc32(0, data, n);
}

uint32_t crc32_wide(const void *data, size_t n) noexcept {
#if defined(__x86_64__)
    if (n >= 256)
        return fold_all(static_cast<const unsigned char *>(data), n);
#endif
    return crc32_plain(data, n);
}

uint32_t crc32_of(const void *data, size_t n) noexcept {
    return n >= k_wide_from && wide_crc32_available() ? crc32_wide(data, n) : crc32_plain(data, n);
}

} // namespace quelvant
