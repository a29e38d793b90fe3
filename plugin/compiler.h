// Compiler switches shared by the reader and the arithmetic.
#pragma once

// Inlined into every caller, also into the copies of a loop built for another instruction set
// (functions marked target("avx2")), which ordinary inlining would leave calling the baseline.
#if defined(__GNUC__) || defined(__clang__)
#define LWO_INLINE __attribute__((always_inline)) inline
#else
#define LWO_INLINE inline
#endif

// AVX2 copies of the hot loops, picked at run time on processors that have it. A build with
// LWO_SCALAR_ONLY leaves them out, so that the baseline loops are tested as well.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(LWO_SCALAR_ONLY)
#define LWO_AVX2 1
#endif
