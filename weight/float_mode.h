// The floating-point mode the module's arithmetic runs in, whatever mode the host runs in.
#pragma once

#include <stdint.h>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#else
#include <fenv.h>
#endif

// The one computation in long double (the direct power's tables, plan_interpolation) runs on the
// x87 unit on x86-64, whose control word the host owns and SSE's does not set: Windows starts x64
// programs with 53-bit significands, which would round the tables' exponents (h E up to 896) by
// up to 2^-44, and a host may set any rounding or unmask any trap. In between, 64-bit significands,
// round to nearest, every exception masked; afterwards the host's x87 environment (control word,
// flags and all) is back as it was. The default float mode below takes it in; nothing in long
// double may be computed outside it, which is why the tables are made by a function that is never
// inlined (a compiler may move register arithmetic across the mode's instructions, not a call).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
struct ExtendedPrecision {
    uint32_t host[7];  // fnstenv's 28 bytes
};

inline ExtendedPrecision enter_extended_precision()
{
    ExtendedPrecision mode;
    const uint16_t control = 0x037F;
    __asm__ __volatile__("fnstenv %0\n\tfldcw %1" : "=m"(mode.host) : "m"(control) : "memory");
    return mode;
}

inline void leave_extended_precision(const ExtendedPrecision& mode)
{
    __asm__ __volatile__("fldenv %0" : : "m"(mode.host) : "memory");
}
#else
struct ExtendedPrecision { };

inline ExtendedPrecision enter_extended_precision()
{
    return {};
}

inline void leave_extended_precision(const ExtendedPrecision&) { }
#endif

// Blends compute in the IEEE default mode: round to nearest, subnormal numbers kept (no
// flush-to-zero, no denormals-are-zero). The certification's rounding bound rests on it, and all
// the threads of a request must compute alike: a new thread starts in the default mode on Windows
// but in its creator's on Linux, and a host may run with flush-to-zero. The x87 unit is set as
// below too: a C library may compute pow on it (MinGW's does), and the literal's floats must not
// depend on the precision the host or a new thread left there. Host functions are never called in
// between: the host gets its own mode back first.
#if defined(__x86_64__) || defined(_M_X64)
struct FloatMode {
    unsigned int control;  // MXCSR
    ExtendedPrecision x87;
};

inline FloatMode enter_default_float_mode()
{
    const FloatMode host{_mm_getcsr(), enter_extended_precision()};
    _mm_setcsr(0x1F80);  // every exception masked, round to nearest, no FTZ or DAZ
    return host;
}

inline void leave_default_float_mode(const FloatMode& host)
{
    _mm_setcsr(host.control);
    leave_extended_precision(host.x87);
}
#else
struct FloatMode {
    fenv_t environment;
};

inline FloatMode enter_default_float_mode()
{
    FloatMode host;
    fegetenv(&host.environment);
    fesetenv(FE_DFL_ENV);
    return host;
}

inline void leave_default_float_mode(const FloatMode& host)
{
    fesetenv(&host.environment);
}
#endif
