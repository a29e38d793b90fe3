// The floating-point mode the module's arithmetic runs in, whatever mode the host runs in.
#pragma once

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#else
#include <fenv.h>
#endif

// Blends compute in the IEEE default mode: round to nearest, subnormal numbers kept (no
// flush-to-zero, no denormals-are-zero). The certification's rounding bound rests on it, and all
// the threads of a request must compute alike: a new thread starts in the default mode on Windows
// but in its creator's on Linux, and a host may run with flush-to-zero. Host functions are never
// called in between: the host gets its own mode back first.
#if defined(__x86_64__) || defined(_M_X64)
struct FloatMode {
    unsigned int control;  // MXCSR
};

inline FloatMode enter_default_float_mode()
{
    const FloatMode host{_mm_getcsr()};
    _mm_setcsr(0x1F80);  // every exception masked, round to nearest, no FTZ or DAZ
    return host;
}

inline void leave_default_float_mode(const FloatMode& host)
{
    _mm_setcsr(host.control);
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
