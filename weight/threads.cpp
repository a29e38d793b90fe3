// Running one job on several threads, and how many threads a request may use.
#include "threads.h"

#include <stddef.h>
#include <stdlib.h>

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

// The decimal number text starts with (after blanks), and where it ends; false when there is none
// or it passes 10^15.
bool parse_number(const char* text, int64_t* value, const char** end)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    bool negative = false;
    if (*text == '-') {
        negative = true;
        ++text;
    }
    if (*text < '0' || *text > '9')
        return false;
    int64_t number = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        number = number * 10 + (*text - '0');
        if (number > 1000000000000000)
            return false;
    }
    *value = negative ? -number : number;
    *end = text;
    return true;
}

// True when only blanks and one line end follow.
bool at_line_end(const char* text)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    if (*text == '\n')
        ++text;
    return *text == '\0';
}

}  // namespace

int32_t quota_processors(int64_t quota_us, int64_t period_us)
{
    if (quota_us <= 0 || period_us <= 0)
        return 0;
    const int64_t processors = (quota_us + period_us - 1) / period_us;
    return processors > kMaxThreads ? kMaxThreads : static_cast<int32_t>(processors);
}

int32_t parse_cpu_max(const char* text)
{
    int64_t quota = 0;
    int64_t period = 0;
    const char* end = text;
    if (!parse_number(text, &quota, &end))
        return 0;  // "max": no quota
    if (*end != ' ' || !parse_number(end, &period, &end) || !at_line_end(end))
        return 0;
    return quota_processors(quota, period);
}

int32_t parse_cfs_quota(const char* quota_text, const char* period_text)
{
    int64_t quota = 0;
    int64_t period = 0;
    const char* end = quota_text;
    if (!parse_number(quota_text, &quota, &end) || !at_line_end(end))
        return 0;
    if (!parse_number(period_text, &period, &end) || !at_line_end(end))
        return 0;
    return quota_processors(quota, period);
}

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

int32_t run_on_threads(int32_t threads, WorkerFunction run, void* context, StartWorker start)
{
    if (threads > kMaxThreads)
        threads = kMaxThreads;
    WorkerThread started[kMaxThreads];
    int32_t count = 0;
    for (int32_t i = 1; i < threads; ++i)
        if (start(&started[count], run, context, i))
            ++count;
    run(context);
    for (int32_t i = 0; i < count; ++i)
        join_worker_thread(started[i]);
    return count + 1;
}

int32_t allocate_thread_scratch(ThreadScratch* scratch, int32_t threads, size_t doubles)
{
    if (threads > kMaxThreads)
        threads = kMaxThreads;
    scratch->count = 0;
    while (scratch->count < threads || scratch->count == 0) {
        double* block = static_cast<double*>(malloc(doubles * sizeof(double)));
        if (!block)
            break;
        scratch->blocks[scratch->count++] = block;
    }
    return scratch->count;
}

void free_thread_scratch(ThreadScratch* scratch)
{
    for (int32_t i = 0; i < scratch->count; ++i)
        free(scratch->blocks[i]);
    scratch->count = 0;
}
