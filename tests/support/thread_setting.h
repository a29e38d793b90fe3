// Sets or clears LWO_WEIGHT_THREADS for the module and the core linked into a test.
#pragma once

#include <stdlib.h>

#if defined(_WIN32)
#include <windows.h>
#endif

// value null clears the variable.
inline void set_thread_setting(const char* value)
{
#if defined(_WIN32)
    // The module reads the process environment, which the C runtime's copy does not follow.
    SetEnvironmentVariableA("LWO_WEIGHT_THREADS", value);
#else
    if (value)
        setenv("LWO_WEIGHT_THREADS", value, 1);
    else
        unsetenv("LWO_WEIGHT_THREADS");
#endif
}
