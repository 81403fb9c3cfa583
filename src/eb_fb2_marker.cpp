// SPDX-License-Identifier: MIT
// Both markers hold "ncrypt", whose "yp" is rare in prose and in Base64 alike
// (1 in 4,096 positions of random Base64): the vector passes look for a 'y'
// followed by a 'p', and a NUL, 64 or 256 bytes at a time, and only around
// each such pair compare the markers. A single-byte filter would stop every 64 bytes
// in Base64, which fills most of a book.
#include "eb_fb2_marker.h"
#include "eb_cpu.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quelvant {

namespace {

constexpr std::string_view k_tag = "<encrypted";             // "yp" at 5
constexpr std::string_view k_word = "FictionBookEncryption"; // "yp" at 15

// True when a marker lies in text[0, n) with its "yp" at text[y].
bool marker_around(const char *text, size_t n, size_t y) {
    const std::string_view all(text, n);
    auto holds = [&](std::string_view marker, size_t yp_at) {
        return y >= yp_at && all.substr(y - yp_at, marker.size()) == marker;
    };
    return holds(k_tag, 5) || holds(k_word, 15);
}

using verdict = marker_scan;

// Byte by byte from `from` on: the tail that no vector fills, and the whole
// text where there are no vectors. A marker holds no NUL, so one found
// before the first NUL lies wholly before it.
verdict portable_scan(const char *text, size_t n, size_t from) {
    for (size_t i = from; i < n; ++i) {
        if (text[i] == '\0')
            return verdict::nul;
        if (text[i] == 'y' && marker_around(text, n, i))
            return verdict::marker;
    }
    return verdict::neither;
}

#if defined(__x86_64__)

// A 64-byte block at text[base]: bit k of `pairs` marks a "yp" at base + k,
// bit k of `nuls` a NUL there. Only the pairs before the first NUL count.
verdict settle_block(const char *text, size_t n, size_t base, uint64_t pairs, uint64_t nuls) {
    if (nuls)
        pairs &= (nuls & (~nuls + 1)) - 1;
    for (; pairs; pairs &= pairs - 1)
        if (marker_around(text, n, base + static_cast<size_t>(__builtin_ctzll(pairs))))
            return verdict::marker;
    return nuls ? verdict::nul : verdict::neither;
}

uint64_t bits(__m128i m) {
    return static_cast<uint32_t>(_mm_movemask_epi8(m));
}

// Blocks of 64 bytes while a whole one and the byte after it lie in the text.
// Returns where it stopped; `v` tells whether the answer is known there.
size_t sse2_scan(const char *text, size_t n, verdict &v) {
    const __m128i y = _mm_set1_epi8('y'), p = _mm_set1_epi8('p'), zero = _mm_setzero_si128();
    size_t i = 0;
    for (; n - i > 64; i += 64) {
        __m128i at[4], pair[4];
        for (int q = 0; q < 4; ++q) {
            const char *b = text + i + 16 * q;
            at[q] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
            __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 1));
            pair[q] = _mm_and_si128(_mm_cmpeq_epi8(at[q], y), _mm_cmpeq_epi8(next, p));
        }
        __m128i low = _mm_min_epu8(_mm_min_epu8(at[0], at[1]), _mm_min_epu8(at[2], at[3]));
        __m128i any = _mm_or_si128(_mm_or_si128(pair[0], pair[1]), _mm_or_si128(pair[2], pair[3]));
        if (!_mm_movemask_epi8(_mm_or_si128(any, _mm_cmpeq_epi8(low, zero))))
            continue;
        uint64_t pairs = 0, nuls = 0;
        for (int q = 0; q < 4; ++q) {
            pairs |= bits(pair[q]) << (16 * q);
            nuls |= bits(_mm_cmpeq_epi8(at[q], zero)) << (16 * q);
        }
        if ((v = settle_block(text, n, i, pairs, nuls)) != verdict::neither)
            return i;
    }
    v = verdict::neither;
    return i;
}

__attribute__((target("avx2"))) uint64_t bits(__m256i m) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(m));
}

// As sse2_scan, from `from` on.
__attribute__((target("avx2"))) size_t avx2_scan(const char *text, size_t n, size_t from,
                                                 verdict &v) {
    const __m256i y = _mm256_set1_epi8('y'), p = _mm256_set1_epi8('p');
    const __m256i zero = _mm256_setzero_si256();
    size_t i = from;
    for (; n - i > 64; i += 64) {
        const char *b = text + i;
        __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b));
        __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + 32));
        __m256i n0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + 1));
        __m256i n1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + 33));
        __m256i k0 = _mm256_and_si256(_mm256_cmpeq_epi8(a0, y), _mm256_cmpeq_epi8(n0, p));
        __m256i k1 = _mm256_and_si256(_mm256_cmpeq_epi8(a1, y), _mm256_cmpeq_epi8(n1, p));
        __m256i nul = _mm256_cmpeq_epi8(_mm256_min_epu8(a0, a1), zero);
        __m256i any = _mm256_or_si256(_mm256_or_si256(k0, k1), nul);
        if (_mm256_testz_si256(any, any))
            continue;
        uint64_t pairs = bits(k0) | bits(k1) << 32;
        uint64_t nuls = bits(_mm256_cmpeq_epi8(a0, zero)) | bits(_mm256_cmpeq_epi8(a1, zero)) << 32;
        if ((v = settle_block(text, n, i, pairs, nuls)) != verdict::neither)
            return i;
    }
    v = verdict::neither;
    return i;
}

// Blocks of 256 bytes while a whole one and the byte after it lie in the
// text, each block tested at once and, when it holds a pair or a NUL, its
// four 64-byte blocks in turn; the rest goes to avx2_scan.
__attribute__((target("avx512bw"))) size_t avx512_scan(const char *text, size_t n, verdict &v) {
    const __m512i y = _mm512_set1_epi8('y'), p = _mm512_set1_epi8('p');
    size_t i = 0;
    for (; n - i > 256; i += 256) {
        const char *b = text + i;
        __m512i at[4];
        uint64_t pairs[4];
        for (int q = 0; q < 4; ++q) {
            at[q] = _mm512_loadu_si512(b + 64 * q);
            pairs[q] = _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(at[q], y),
                                                   _mm512_loadu_si512(b + 64 * q + 1), p);
        }
        const __m512i low =
            _mm512_min_epu8(_mm512_min_epu8(at[0], at[1]), _mm512_min_epu8(at[2], at[3]));
        if (!((pairs[0] | pairs[1]) | (pairs[2] | pairs[3]) | _mm512_testn_epi8_mask(low, low)))
            continue;
        for (int q = 0; q < 4; ++q) {
            const uint64_t nuls = _mm512_testn_epi8_mask(at[q], at[q]);
            const size_t base = i + 64 * static_cast<size_t>(q);
            if ((pairs[q] | nuls) &&
                (v = settle_block(text, n, base, pairs[q], nuls)) != verdict::neither)
                return base;
        }
    }
    return avx2_scan(text, n, i, v);
}

marker_path fastest_path() {
    return cpu().avx512bw ? marker_path::avx512
           : cpu().avx2   ? marker_path::avx2
                          : marker_path::sse2;
}

#else

marker_path fastest_path() {
    return marker_path::portable;
}

#endif

} // namespace

marker_scan scan_fb2_encryption_markers_by(marker_path path, const char *text, size_t n) noexcept {
    size_t from = 0;
#if defined(__x86_64__)
    verdict v = verdict::neither;
    if (path == marker_path::avx512 && cpu().avx512bw)
        from = avx512_scan(text, n, v);
    else if ((path == marker_path::avx2 || path == marker_path::avx512) && cpu().avx2)
        from = avx2_scan(text, n, 0, v);
    else if (path != marker_path::portable)
        from = sse2_scan(text, n, v);
    if (v != verdict::neither)
        return v;
#else
    (void)path;
#endif
    return portable_scan(text, n, from);
}

marker_scan scan_fb2_encryption_markers(const char *text, size_t n) noexcept {
    static const marker_path fastest = fastest_path();
    return scan_fb2_encryption_markers_by(fastest, text, n);
}

bool has_fb2_encryption_marker_by(marker_path path, const char *text, size_t n) noexcept {
    return scan_fb2_encryption_markers_by(path, text, n) == marker_scan::marker;
}

bool has_fb2_encryption_marker(const char *text, size_t n) noexcept {
    return scan_fb2_encryption_markers(text, n) == marker_scan::marker;
}

bool fb2_marker_stream::feed(const char *piece, size_t n) noexcept {
    if (result_ != marker_scan::neither)
        return true;
    // A marker that starts in the bytes kept from before and ends in this
    // piece (the kept bytes hold no NUL, or the answer would be known).
    char joint[2 * k_keep];
    const size_t head = std::min(n, k_keep);
    std::memcpy(joint, kept_, kept_len_);
    std::memcpy(joint + kept_len_, piece, head);
    if (scan_fb2_encryption_markers(joint, kept_len_ + head) == marker_scan::marker) {
        result_ = marker_scan::marker;
        return true;
    }
    result_ = scan_fb2_encryption_markers(piece, n);
    if (result_ != marker_scan::neither)
        return true;
    keep_last(piece, n);
    return false;
}

// Keeps the last k_keep bytes of what was kept and the piece.
void fb2_marker_stream::keep_last(const char *piece, size_t n) noexcept {
    if (n >= k_keep) {
        std::memcpy(kept_, piece + n - k_keep, k_keep);
        kept_len_ = k_keep;
        return;
    }
    const size_t drop = kept_len_ + n > k_keep ? kept_len_ + n - k_keep : 0;
    std::memmove(kept_, kept_ + drop, kept_len_ - drop);
    std::memcpy(kept_ + kept_len_ - drop, piece, n);
    kept_len_ += n - drop;
}

} // namespace quelvant
