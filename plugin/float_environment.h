// The host's floating-point environment, kept across every call into the module.
#pragma once

#include <stdint.h>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#else
#include <fenv.h>
#endif

// While alive, every floating-point exception is masked and no flag is raised, whatever the host
// set: some hosts and debugging builds unmask exceptions, and a file's bytes reach the module's
// arithmetic (an F4 that is a signalling NaN raises "invalid" when it is widened to a double). The
// rounding mode is the host's. When it ends, the host's environment is back as it was: its masks,
// its rounding and its flags, none raised or cleared by the module.
//
// On x86-64 the module's arithmetic is SSE (the C library's maths functions it calls are SSE code
// too, and its one computation in long double saves and restores the x87 environment itself, see
// weight/float_mode.h), so the SSE control and status register is the whole of it: saved and set
// in a few cycles, where fegetenv and fesetenv would also save and load the x87 environment on
// every entry (about 175 ns against 5 ns, measured here), and MinGW's fesetenv rebuilds the
// register from the x87 state rather than giving its flags back as they were.
#if defined(__x86_64__) || defined(_M_X64)
class HostFloatEnvironment {
public:
    HostFloatEnvironment()
        : host_(_mm_getcsr())
    {
        _mm_setcsr((host_ | kMasks) & ~kFlags);
    }
    ~HostFloatEnvironment() { _mm_setcsr(host_); }
    HostFloatEnvironment(const HostFloatEnvironment&) = delete;
    HostFloatEnvironment& operator=(const HostFloatEnvironment&) = delete;

private:
    static constexpr unsigned kMasks = 0x1F80;  // every exception masked
    static constexpr unsigned kFlags = 0x3F;  // every exception flag
    unsigned host_;
};
#else
class HostFloatEnvironment {
public:
    HostFloatEnvironment() { feholdexcept(&host_); }
    ~HostFloatEnvironment() { fesetenv(&host_); }
    HostFloatEnvironment(const HostFloatEnvironment&) = delete;
    HostFloatEnvironment& operator=(const HostFloatEnvironment&) = delete;

private:
    fenv_t host_;
};
#endif

// Handler, run as the host's entry into the module: with the host's environment kept.
template <int32_t (*Handler)(uint32_t, uint32_t, void*, uint64_t)>
int32_t with_host_float_environment(uint32_t control, uint32_t item, void* unused, uint64_t mode)
{
    const HostFloatEnvironment kept;
    return Handler(control, item, unused, mode);
}
