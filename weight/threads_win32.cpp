// Worker threads on Windows: CreateThread, and the processors of every processor group unless the
// process has been held to some of them.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0601
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // processor groups
#endif
#include <windows.h>

#include <stdlib.h>

#include "threads.h"

namespace {

struct Start {
    WorkerFunction run;
    void* context;
};

DWORD WINAPI thread_main(LPVOID argument)
{
    Start start = *static_cast<Start*>(argument);
    free(argument);
    start.run(start.context);
    return 0;
}

// True when the process may run on every processor of the machine: its threads then go to every
// processor group (a process starts in one group of at most 64 processors).
bool spans_all_processors()
{
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
        return true;
    // Both masks are 0 when the process already has threads in several groups.
    return process_mask == system_mask;
}

// Puts the index-th thread of a job into the group whose processors it falls on, counting the
// processors of all groups in turn.
void place_in_group(HANDLE thread, int32_t index)
{
    const WORD groups = GetActiveProcessorGroupCount();
    if (groups < 2 || !spans_all_processors())
        return;
    const DWORD total = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (total == 0)
        return;
    DWORD slot = static_cast<DWORD>(index) % total;
    for (WORD group = 0; group < groups; ++group) {
        const DWORD count = GetActiveProcessorCount(group);
        if (slot < count) {
            GROUP_AFFINITY affinity = {};
            affinity.Group = group;
            affinity.Mask = count >= 8 * sizeof(KAFFINITY) ? ~KAFFINITY(0) : (KAFFINITY(1) << count) - 1;
            SetThreadGroupAffinity(thread, &affinity, nullptr);
            return;
        }
        slot -= count;
    }
}

}  // namespace

static_assert(sizeof(HANDLE) <= sizeof(uint64_t), "a HANDLE must fit a WorkerThread");

bool start_worker_thread(WorkerThread* thread, WorkerFunction run, void* context, int32_t index)
{
    Start* start = static_cast<Start*>(malloc(sizeof(Start)));
    if (!start)
        return false;
    *start = Start{run, context};
    HANDLE handle = CreateThread(nullptr, 0, thread_main, start, CREATE_SUSPENDED, nullptr);
    if (!handle) {
        free(start);
        return false;
    }
    place_in_group(handle, index);
    if (ResumeThread(handle) == static_cast<DWORD>(-1)) {
        // A thread that never runs cannot be joined: end it before it starts.
        TerminateThread(handle, 0);
        CloseHandle(handle);
        free(start);
        return false;
    }
    thread->handle = reinterpret_cast<uintptr_t>(handle);
    return true;
}

void join_worker_thread(WorkerThread thread)
{
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(thread.handle));
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
}

int32_t usable_processor_count()
{
    DWORD count = 0;
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (!spans_all_processors() && GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
        for (DWORD_PTR mask = process_mask; mask; mask &= mask - 1)
            ++count;
    else
        count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (count < 1)
        return 1;
    return count > static_cast<DWORD>(kMaxThreads) ? kMaxThreads : static_cast<int32_t>(count);
}

int32_t cgroup_processor_limit(const char*)
{
    return 0;
}

bool read_thread_setting(char* text, int32_t size)
{
    const DWORD length = GetEnvironmentVariableA("LWO_WEIGHT_THREADS", text, static_cast<DWORD>(size));
    return length > 0 && length < static_cast<DWORD>(size);
}
