// Worker threads on POSIX systems: pthreads, and the processors of the affinity mask on Linux.
#include "threads.h"

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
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

#if defined(__linux__)
// The text of a small file (a control group's settings), up to size - 1 bytes. False when it
// cannot be read or is empty.
bool read_small_file(const char* path, char* text, size_t size)
{
    FILE* file = fopen(path, "r");
    if (!file)
        return false;
    const size_t read = fread(text, 1, size - 1, file);
    fclose(file);
    text[read] = '\0';
    return read > 0;
}

// The tighter of two limits, 0 being none.
int32_t tighter(int32_t a, int32_t b)
{
    if (a == 0)
        return b;
    return b == 0 || a < b ? a : b;
}

// The tightest quota of the group at path (under the hierarchy mounted at mount) and its
// ancestors. Groups of the path that the mount does not show (a container sees its own group as
// the root) are skipped.
int32_t hierarchy_limit(const char* mount, const char* path, bool v2)
{
    char group[4096];
    if (snprintf(group, sizeof group, "%s", path) >= static_cast<int>(sizeof group))
        return 0;
    int32_t limit = 0;
    for (;;) {
        char file[8192];
        char text[128];
        const char* name = v2 ? "cpu.max" : "cpu.cfs_quota_us";
        const bool root = group[0] == '\0' || strcmp(group, "/") == 0;
        const char* separator = root ? "" : group;
        if (snprintf(file, sizeof file, "%s%s/%s", mount, separator, name) < static_cast<int>(sizeof file) &&
            read_small_file(file, text, sizeof text)) {
            if (v2) {
                limit = tighter(limit, parse_cpu_max(text));
            } else {
                char period[128];
                snprintf(file, sizeof file, "%s%s/cpu.cfs_period_us", mount, separator);
                if (read_small_file(file, period, sizeof period))
                    limit = tighter(limit, parse_cfs_quota(text, period));
            }
        }
        if (root)
            break;
        char* last = strrchr(group, '/');
        if (!last)
            break;
        *last = '\0';
    }
    return limit;
}

// True when the comma-separated list names the cpu controller.
bool names_cpu(const char* list, size_t length)
{
    for (size_t start = 0; start < length;) {
        size_t end = start;
        while (end < length && list[end] != ',')
            ++end;
        if (end - start == 3 && memcmp(list + start, "cpu", 3) == 0)
            return true;
        start = end + 1;
    }
    return false;
}
#endif

}  // namespace

int32_t cgroup_processor_limit(const char* root)
{
#if defined(__linux__)
    char path[4096];
    char groups[8192];
    if (snprintf(path, sizeof path, "%s/proc/self/cgroup", root) >= static_cast<int>(sizeof path) ||
        !read_small_file(path, groups, sizeof groups))
        return 0;
    int32_t limit = 0;
    // Lines "hierarchy:controllers:path": "0::path" for cgroup v2, the controllers for v1.
    for (char* line = groups; *line;) {
        char* end = strchr(line, '\n');
        if (end)
            *end = '\0';
        char* first = strchr(line, ':');
        char* second = first ? strchr(first + 1, ':') : nullptr;
        if (second) {
            const char* controllers = first + 1;
            const size_t length = static_cast<size_t>(second - controllers);
            const char* group = second + 1;
            char mount[4096 + 64];
            if (length == 0 && first - line == 1 && line[0] == '0') {
                snprintf(mount, sizeof mount, "%s/sys/fs/cgroup", root);
                limit = tighter(limit, hierarchy_limit(mount, group, true));
            } else if (names_cpu(controllers, length)) {
                snprintf(mount, sizeof mount, "%s/sys/fs/cgroup/%.*s", root, static_cast<int>(length),
                    controllers);
                int32_t found = hierarchy_limit(mount, group, false);
                if (found == 0) {
                    snprintf(mount, sizeof mount, "%s/sys/fs/cgroup/cpu", root);
                    found = hierarchy_limit(mount, group, false);
                }
                limit = tighter(limit, found);
            }
        }
        if (!end)
            break;
        line = end + 1;
    }
    return limit;
#else
    (void)root;
    return 0;
#endif
}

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
    const int32_t quota = cgroup_processor_limit("");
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
            const int32_t usable = count > 0 ? count : 1;
            return quota > 0 && quota < usable ? quota : usable;
        }
        CPU_FREE(set);
    }
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    int32_t usable = online > 0 ? (online > kMaxThreads ? kMaxThreads : static_cast<int32_t>(online)) : 1;
#if defined(__linux__)
    if (quota > 0 && quota < usable)
        usable = quota;
#endif
    return usable;
}

bool read_thread_setting(char* text, int32_t size)
{
    const char* value = getenv("LWO_WEIGHT_THREADS");
    if (!value || strlen(value) >= static_cast<size_t>(size))
        return false;
    strcpy(text, value);
    return true;
}
