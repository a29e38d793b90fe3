// Worker threads for large blends: one platform file each (threads_posix.cpp, threads_win32.cpp)
// for starting, joining and counting, and the portable running of a job on them (threads.cpp).
// Workers do arithmetic only: every host call stays on the thread the host called in.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The most threads one request runs on, the host's own included.
constexpr int32_t kMaxThreads = 256;

// A started thread, to be joined exactly once.
struct WorkerThread {
    uint64_t handle;
};

using WorkerFunction = void (*)(void* context);

// Starts a thread running run(context). False when the system refuses one; nothing is then left
// to join. index (from 0) spreads the threads of one job over the processors the process may use.
bool start_worker_thread(WorkerThread* thread, WorkerFunction run, void* context, int32_t index);

// Waits until the thread has returned, then releases it.
void join_worker_thread(WorkerThread thread);

// The processors this process may run on (its affinity mask; on Windows every processor group
// when the process has not been held to some processors), at least 1; on Linux no more than its
// control groups' CPU quota (cgroup_processor_limit).
int32_t usable_processor_count();

// The processors' worth of time a Linux control group quota allows (quota / period, rounded up,
// at least 1), or 0 for none: the tightest of the process's cgroup and its ancestors, from
// cpu.max (cgroup v2) or cpu.cfs_quota_us and cpu.cfs_period_us (v1). root is prefixed to
// /proc/self/cgroup and /sys/fs/cgroup ("" on a running system). 0 on other systems.
int32_t cgroup_processor_limit(const char* root);

// The processors' worth of a quota of quota_us per period_us, rounded up and at least 1; 0 when
// either is not a positive number (no quota). The two fields of a cgroup v2 cpu.max ("max 100000"
// or "400000 100000") are parsed by parse_cpu_max, a v1 quota and period by parse_cfs_quota;
// each reads one line of text and gives 0 for anything else.
int32_t quota_processors(int64_t quota_us, int64_t period_us);
int32_t parse_cpu_max(const char* text);
int32_t parse_cfs_quota(const char* quota_text, const char* period_text);

// The raw value of the environment variable LWO_WEIGHT_THREADS, copied into text (size bytes,
// zero-terminated). False when it is not set or does not fit.
bool read_thread_setting(char* text, int32_t size);

// The threads a request may use: LWO_WEIGHT_THREADS when it is a positive integer (1 = the host's
// thread only), else the usable processors; at most kMaxThreads.
int32_t request_thread_count();

// How a job starts its threads: start_worker_thread, or a stand-in that refuses some (tests).
using StartWorker = bool (*)(WorkerThread* thread, WorkerFunction run, void* context, int32_t index);

// Runs run(context) on the calling thread and on up to threads - 1 threads started with start, at
// once, and returns when all have returned. run must share the work out itself (the calling
// thread's run may find it all done); a thread that cannot be started leaves its share to the
// others. Returns the threads that ran, the calling one included.
int32_t run_on_threads(
    int32_t threads, WorkerFunction run, void* context, StartWorker start = start_worker_thread);

// The scratch of a job's threads: one block of the same size per thread, as many as memory allows.
struct ThreadScratch {
    double* blocks[kMaxThreads];
    int32_t count;
};

// Allocates a block of doubles doubles for each of up to threads threads (at most kMaxThreads),
// stopping at the first that cannot be had: a job then runs on fewer threads. Returns how many
// were had, 0 when not even one; free_thread_scratch frees them.
int32_t allocate_thread_scratch(ThreadScratch* scratch, int32_t threads, size_t doubles);
void free_thread_scratch(ThreadScratch* scratch);
