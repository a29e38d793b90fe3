// Worker threads on POSIX systems: pthreads, and the processors of the affinity mask on Linux.
#include "threads.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#endif

static_assert(sizeof(pthread_t) <= sizeof(uint64_t), "a pthread_t must fit a WorkerThread");

namespace {

struct Start {
    WorkerFunction run;
    void* context;
};

void* thread_main(void* argument)
{
    Start start = *static_cast<Start*>(argument);
    free(argument);
    start.run(start.context);
    return nullptr;
}

}  // namespace

bool start_worker_thread(WorkerThread* thread, WorkerFunction run, void* context, int32_t)
{
    Start* start = static_cast<Start*>(malloc(sizeof(Start)));
    if (!start)
        return false;
    *start = Start{run, context};
    // The thread starts with every signal blocked, so that none of the host's handlers runs on it.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t id;
    const int status = pthread_create(&id, nullptr, thread_main, start);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (status != 0) {
        free(start);
        return false;
    }
    thread->handle = 0;
    memcpy(&thread->handle, &id, sizeof id);
    return true;
}

void join_worker_thread(WorkerThread thread)
{
    pthread_t id;
    memcpy(&id, &thread.handle, sizeof id);
    pthread_join(id, nullptr);
}

int32_t usable_processor_count()
{
#if defined(__linux__)
    // The mask is as wide as the kernel's: grow the set until the kernel takes it.
    for (int processors = 1024; processors <= (1 << 16); processors *= 2) {
        cpu_set_t* set = CPU_ALLOC(processors);
        if (!set)
            break;
        const size_t size = CPU_ALLOC_SIZE(processors);
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(0, size, set) == 0) {
            const int count = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            return count > 0 ? count : 1;
        }
        CPU_FREE(set);
    }
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? (online > kMaxThreads ? kMaxThreads : static_cast<int32_t>(online)) : 1;
}

bool read_thread_setting(char* text, int32_t size)
{
    const char* value = getenv("LWO_WEIGHT_THREADS");
    if (!value || strlen(value) >= static_cast<size_t>(size))
        return false;
    strcpy(text, value);
    return true;
}
