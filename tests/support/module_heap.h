// The heap a loaded module holds, counted by allocator interposition (support/module_heap_posix.cpp,
// which tests/CMakeLists.txt links into the tests that use it, with LWO_MODULE_HEAP defined, on
// Linux without AddressSanitizer): a block counts while it is live when the malloc, calloc or
// realloc that made it was called from the module's code, whoever frees it. Elsewhere nothing is
// counted and module_heap_available() is false.
#pragma once

#include <stddef.h>

#if defined(LWO_MODULE_HEAP)

// True where the counter is built in.
inline bool module_heap_available()
{
    return true;
}

// Counts from now on the calls made from the loaded object (the module file) that holds symbol;
// the counts start at 0. False when that object cannot be found.
bool module_heap_watch(const void* symbol);

// Bytes the module holds now (the sizes its live blocks were asked for), and the most it held
// since the watch began or the last reset.
size_t module_heap_live();
size_t module_heap_peak();
void module_heap_reset_peak();

#else

inline bool module_heap_available()
{
    return false;
}
inline bool module_heap_watch(const void*)
{
    return false;
}
inline size_t module_heap_live()
{
    return 0;
}
inline size_t module_heap_peak()
{
    return 0;
}
inline void module_heap_reset_peak() { }

#endif

// Under AddressSanitizer: whether the test program was built with it.
#if defined(__SANITIZE_ADDRESS__)
#define LWO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LWO_TEST_ASAN 1
#endif
#endif

#if defined(LWO_TEST_ASAN)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// What a flat-memory check reads: the module's heap where it is counted, else under
// AddressSanitizer the whole process's, where the host's bookkeeping moves by a few dozen bytes
// (and one lost name list is over 2 KiB), so two readings agree within slack.
struct HeapGauge {
    size_t (*in_use)() = nullptr;  // null where neither can be read
    size_t slack = 0;
};

// Starts counting the module that holds symbol where the heap is counted. The gauge has no
// in_use when the count cannot start or is not built in and the program has no sanitizer.
inline HeapGauge heap_gauge(const void* symbol)
{
    HeapGauge gauge;
    if (module_heap_available()) {
        if (module_heap_watch(symbol))
            gauge.in_use = module_heap_live;
    } else {
#if defined(LWO_TEST_ASAN)
        gauge.in_use = __sanitizer_get_current_allocated_bytes;
        gauge.slack = 1024;
#else
        (void)symbol;
#endif
    }
    return gauge;
}
