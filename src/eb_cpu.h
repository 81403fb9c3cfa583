// SPDX-License-Identifier: MIT
// What the processor offers beyond the x86-64 baseline, for the scans that
// have a wider path.
#ifndef QUELVANT_EB_CPU_H
#define QUELVANT_EB_CPU_H

#if defined(__x86_64__)
#include <cpuid.h>

namespace quelvant {

// True when AVX2 and PCLMULQDQ can be used: the CPUID bits and the operating
// system's saving of the AVX registers. Asked on first use rather than
// through libgcc's start-up constructor (__builtin_cpu_supports), which would
// run CPUID, slow in a virtual machine, in every process that loads the
// library.
inline bool cpu_has_avx2_clmul() {
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX) ||
            !(c & bit_PCLMUL))
            return false;
        unsigned xcr0_low = 0, xcr0_high = 0;
        __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
        constexpr unsigned k_sse_and_avx_state = 0x6;
        if ((xcr0_low & k_sse_and_avx_state) != k_sse_and_avx_state)
            return false;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
    }();
    return has;
}

} // namespace quelvant

#endif

#endif
