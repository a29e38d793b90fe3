// Running one job on several threads, and how many threads a request may use.
#include "threads.h"

#include <stddef.h>

namespace {

// The number in text when it is a positive decimal integer and nothing else; 0 otherwise.
// Values beyond kMaxThreads count as kMaxThreads.
int32_t parse_thread_count(const char* text)
{
    if (!*text)
        return 0;
    int32_t value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return 0;
        value = value * 10 + (*c - '0');
        if (value > kMaxThreads)
            value = kMaxThreads + 1;  // keeps the digits to come from overflowing
    }
    if (value == 0)
        return 0;
    return value > kMaxThreads ? kMaxThreads : value;
}

}  // namespace

int32_t request_thread_count()
{
    char text[32];
    if (read_thread_setting(text, sizeof text)) {
        const int32_t setting = parse_thread_count(text);
        if (setting > 0)
            return setting;
    }
    const int32_t processors = usable_processor_count();
    if (processors < 1)
        return 1;
    return processors > kMaxThreads ? kMaxThreads : processors;
}

StartWorker start_worker = start_worker_thread;

int32_t run_on_threads(int32_t threads, WorkerFunction run, void* context)
{
    if (threads > kMaxThreads)
        threads = kMaxThreads;
    WorkerThread started[kMaxThreads];
    int32_t count = 0;
    for (int32_t i = 1; i < threads; ++i)
        if (start_worker(&started[count], run, context, i))
            ++count;
    run(context);
    for (int32_t i = 0; i < count; ++i)
        join_worker_thread(started[i]);
    return count + 1;
}
