// The host's floating-point environment, kept across every call into the module.
#pragma once

#include <fenv.h>
#include <stdint.h>

// While alive, every floating-point exception is masked and no flag is raised, whatever the host
// set: some hosts and debugging builds unmask exceptions, and a file's bytes reach the module's
// arithmetic (an F4 that is a signalling NaN raises "invalid" when it is widened to a double). The
// rounding mode is the host's. When it ends, the host's environment is back as it was: its masks,
// its rounding and its flags, none raised or cleared by the module.
class HostFloatEnvironment {
public:
    HostFloatEnvironment() { feholdexcept(&host_); }
    ~HostFloatEnvironment() { fesetenv(&host_); }
    HostFloatEnvironment(const HostFloatEnvironment&) = delete;
    HostFloatEnvironment& operator=(const HostFloatEnvironment&) = delete;

private:
    fenv_t host_;
};

// Handler, run as the host's entry into the module: with the host's environment kept.
template <int32_t (*Handler)(uint32_t, uint32_t, void*, uint64_t)>
int32_t with_host_float_environment(uint32_t control, uint32_t item, void* unused, uint64_t mode)
{
    const HostFloatEnvironment kept;
    return Handler(control, item, unused, mode);
}
