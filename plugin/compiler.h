// Compiler switches shared by the reader and the arithmetic.
#pragma once

// Inlined into every caller, also into the copies of a loop built for another instruction set
// (functions marked target("avx2")), which ordinary inlining would leave calling the baseline.
#if defined(__GNUC__) || defined(__clang__)
#define LWO_INLINE __attribute__((always_inline)) inline
#else
#define LWO_INLINE inline
#endif

// Never inlined: code that must run between two changes of the floating-point mode, which the
// compiler would otherwise be free to move across them.
#if defined(__GNUC__) || defined(__clang__)
#define LWO_NOINLINE __attribute__((noinline))
#else
#define LWO_NOINLINE
#endif

// AVX2 copies of the hot loops, picked at run time on processors that have it. A build with
// LWO_SCALAR_ONLY leaves them out, so that the baseline loops are tested as well.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(LWO_SCALAR_ONLY)
#define LWO_AVX2 1
#endif

// AVX-512 copies where they pay (the blend), picked the same way, on 512-bit vectors (compilers
// tuned for some processors would keep to 256 bits).
#if defined(LWO_AVX2) && !defined(LWO_NO_AVX512)
#define LWO_AVX512 1
#if defined(__clang__)
#define LWO_TARGET_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,fma"), min_vector_width(512)))
#else
#define LWO_TARGET_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,fma,prefer-vector-width=512")))
#endif
#endif
