// SPDX-License-Identifier: MIT
// What the processor offers beyond the x86-64 baseline, for the scans that
// have a wider path.
#ifndef QUELVANT_EB_CPU_H
#define QUELVANT_EB_CPU_H

#if defined(__x86_64__)
#include <cpuid.h>

namespace quelvant {

// The vector extensions the scans use, each with the operating system's
// saving of the registers it needs. Asked on first use rather than through
// libgcc's start-up constructor (__builtin_cpu_supports), which would run
// CPUID, slow in a virtual machine, in every process that loads the library.
struct cpu_features {
    bool avx2 = false, clmul = false, avx512bw = false;
};

inline cpu_features ask_cpu_features() {
    cpu_features has;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX))
        return has;
    has.clmul = (c & bit_PCLMUL) != 0;
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    // SSE and AVX state; AVX-512 adds the mask and the upper vector registers.
    constexpr unsigned k_sse_and_avx_state = 0x6, k_avx512_state = 0xe0;
    if ((xcr0_low & k_sse_and_avx_state) != k_sse_and_avx_state ||
        !__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return has;
    has.avx2 = (b & bit_AVX2) != 0;
    has.avx512bw = has.avx2 && (b & bit_AVX512F) && (b & bit_AVX512BW) &&
                   (xcr0_low & k_avx512_state) == k_avx512_state;
    return has;
}

inline const cpu_features &cpu() {
    static const cpu_features has = ask_cpu_features();
    return has;
}

// True when AVX2 and PCLMULQDQ can be used.
inline bool cpu_has_avx2_clmul() {
    return cpu().avx2 && cpu().clmul;
}

} // namespace quelvant

#endif

#endif
