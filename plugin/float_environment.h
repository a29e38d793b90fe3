// The host's floating-point environment, kept across every call into the module.
#pragma once

#include <fenv.h>
#include <stdint.h>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

// While alive, every floating-point exception is masked and no flag is raised, whatever the host
// set: some hosts and debugging builds unmask exceptions, and a file's bytes reach the module's
// arithmetic (an F4 that is a signalling NaN raises "invalid" when it is widened to a double). The
// rounding mode is the host's. When it ends, the host's environment is back as it was: its masks,
// its rounding and its flags, none raised or cleared by the module.
//
// On x86-64 the SSE control and status register, where the arithmetic runs, is also kept by
// itself: MinGW's fesetenv rebuilds it from the x87 state and does not give back its flags as
// they were.
class HostFloatEnvironment {
public:
#if defined(__x86_64__) || defined(_M_X64)
    HostFloatEnvironment()
        : host_sse_(_mm_getcsr())
    {
        feholdexcept(&host_);
        _mm_setcsr((host_sse_ | kSseMasks) & ~kSseFlags);
    }
    ~HostFloatEnvironment()
    {
        fesetenv(&host_);
        _mm_setcsr(host_sse_);
    }
#else
    HostFloatEnvironment()
    {
        feholdexcept(&host_);
    }
    ~HostFloatEnvironment()
    {
        fesetenv(&host_);
    }
#endif
    HostFloatEnvironment(const HostFloatEnvironment&) = delete;
    HostFloatEnvironment& operator=(const HostFloatEnvironment&) = delete;

private:
    fenv_t host_;
#if defined(__x86_64__) || defined(_M_X64)
    static constexpr unsigned kSseMasks = 0x1F80;  // every exception masked
    static constexpr unsigned kSseFlags = 0x3F;  // every exception flag
    unsigned host_sse_;
#endif
};

// Handler, run as the host's entry into the module: with the host's environment kept.
template <int32_t (*Handler)(uint32_t, uint32_t, void*, uint64_t)>
int32_t with_host_float_environment(uint32_t control, uint32_t item, void* unused, uint64_t mode)
{
    const HostFloatEnvironment kept;
    return Handler(control, item, unused, mode);
}
