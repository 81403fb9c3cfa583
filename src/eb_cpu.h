// SPDX-License-Identifier: MIT
// What the processor offers beyond the x86-64 baseline, for the scans and
// the CRC-32 that have a wider path.
#ifndef QUELVANT_EB_CPU_H
#define QUELVANT_EB_CPU_H

#if defined(__x86_64__)
// glibc's header spells its results _Bool, as C does: g++'s <stdbool.h> makes
// that bool in C++, clang's only outside strict ISO C++.
#if defined(__clang__) && !defined(_Bool)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif

namespace quelvant {

// The vector extensions the scans and the CRC use, each with the operating
// system's saving of the registers it needs.
struct cpu_features {
    bool avx2 = false, clmul = false, avx512bw = false, avx512_clmul = false;
};

// Taken from what the dynamic loader recorded when the process started
// ("active": the processor has it and the system saves its registers), so
// no CPUID runs, slow in a virtual machine (some 6 us each); nor libgcc's
// __builtin_cpu_supports, whose start-up constructor runs it a dozen times in
// every process that loads the library.
inline cpu_features ask_cpu_features() {
    cpu_features has;
    has.avx2 = CPU_FEATURE_ACTIVE(AVX2);
    has.clmul = CPU_FEATURE_ACTIVE(PCLMULQDQ);
    has.avx512bw = has.avx2 && CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW);
    has.avx512_clmul = has.clmul && CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(VPCLMULQDQ);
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
