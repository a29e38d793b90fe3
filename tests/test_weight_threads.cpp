// Large interpolated requests on several threads: the same floats for every number of threads,
// host calls on the host's thread only, no thread left behind, the thread setting, and threads
// that cannot be started.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "support/thread_setting.h"
#include "support/weight_scene.h"
#include "weight/threads.h"
#include "weight/weight.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif
#if defined(__linux__)
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>
#endif

using refhost::Vec3;

namespace {

struct SettingCase {
    const char* value;  // null: not set
    int32_t expected;  // 0: the usable processors
};

TEST(ThreadSetting, PositiveIntegersAreTakenAndAnythingElseGivesTheProcessors)
{
    const std::vector<SettingCase> cases = {
        {nullptr, 0},
        {"1", 1},
        {"3", 3},
        {"8", 8},
        {"007", 7},
        {"256", 256},
        {"257", kMaxThreads},
        {"99999999999999999999", kMaxThreads},
        {"0", 0},
        {"-2", 0},
        {"+4", 0},
        {" 4", 0},
        {"4 ", 0},
        {"3x", 0},
        {"2.5", 0},
        {"four", 0},
        {"", 0},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : std::string("unset"));
        set_thread_setting(c.value);
        const int32_t processors = usable_processor_count();
        EXPECT_GE(processors, 1);
        EXPECT_EQ(request_thread_count(), c.expected ? c.expected : processors);
    }
    set_thread_setting(nullptr);
}

#if defined(__linux__)
// The default follows the affinity mask: a process held to one processor gets one thread.
TEST(ThreadSetting, ProcessorsAreThoseOfTheAffinityMask)
{
    cpu_set_t all;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof all, &all), 0);
    const int32_t quota = cgroup_processor_limit("");
    EXPECT_EQ(usable_processor_count(), quota > 0 && quota < CPU_COUNT(&all) ? quota : CPU_COUNT(&all));
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
    const int32_t held = usable_processor_count();
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof all, &all), 0);
    EXPECT_EQ(held, 1);
}
#endif

#if defined(__linux__)
// A container's CPU quota caps the default: the tightest quota of the process's control group and
// its ancestors, in either version of cgroups, read from a tree laid out as the kernel shows it.
TEST(ThreadSetting, ProcessorsAreCappedByTheControlGroupsQuota)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("lwo_cgroup_" + std::to_string(getpid()));
    struct Case {
        const char* name;
        const char* groups;  // /proc/self/cgroup
        std::vector<std::pair<const char*, const char*>> files;  // under sys/fs/cgroup
        int32_t expected;
    };
    const Case cases[] = {
        {"v2, no quota", "0::/user.slice/job\n", {{"user.slice/job/cpu.max", "max 100000\n"}}, 0},
        {"v2, 4 processors' worth", "0::/job\n", {{"job/cpu.max", "400000 100000\n"}}, 4},
        {"v2, 1.5 rounds up", "0::/job\n", {{"job/cpu.max", "150000 100000\n"}}, 2},
        {"v2, a parent's quota is tighter", "0::/a/b\n",
            {{"a/b/cpu.max", "800000 100000\n"}, {"a/cpu.max", "200000 100000\n"}}, 2},
        {"v2, inside a container that sees its own group as the root", "0::/docker/abc\n",
            {{"cpu.max", "300000 100000\n"}}, 3},
        {"v1, no quota", "4:cpu,cpuacct:/job\n3:memory:/job\n",
            {{"cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"}, {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
            0},
        {"v1, 6 processors' worth", "3:memory:/job\n4:cpu,cpuacct:/job\n",
            {{"cpu,cpuacct/job/cpu.cfs_quota_us", "600000\n"},
                {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
            6},
        {"v1 mounted as cpu alone", "2:cpuacct,cpu:/\n",
            {{"cpu/cpu.cfs_quota_us", "50000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}}, 1},
        {"a quota that is not a number", "0::/job\n", {{"job/cpu.max", "lots 100000\n"}}, 0},
        {"a period of 0", "0::/job\n", {{"job/cpu.max", "400000 0\n"}}, 0},
        {"no cpu controller", "3:memory:/job\n", {}, 0},
        {"no /proc/self/cgroup", nullptr, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root / "proc/self");
        if (c.groups)
            std::ofstream(root / "proc/self/cgroup") << c.groups;
        for (const auto& [name, text] : c.files) {
            const fs::path file = root / "sys/fs/cgroup" / name;
            fs::create_directories(file.parent_path());
            std::ofstream(file) << text;
        }
        EXPECT_EQ(cgroup_processor_limit(root.string().c_str()), c.expected);
    }
    fs::remove_all(root);
    EXPECT_EQ(parse_cpu_max("max 100000"), 0);
    EXPECT_EQ(parse_cpu_max("100000 100000 7"), 0);
    EXPECT_EQ(parse_cpu_max("99999999999999999999 1"), 0);
    EXPECT_EQ(parse_cfs_quota("25600000\n", "100000\n"), kMaxThreads);
}
#endif

// A job of numbered items shared out by an atomic counter, as the blend shares out its targets.
struct CountingJob {
    std::atomic<int32_t> next{0};
    std::vector<std::atomic<int32_t>> done = std::vector<std::atomic<int32_t>>(5000);
    std::mutex mutex;
    std::set<std::thread::id> threads;
};

void run_counting_job(void* context)
{
    CountingJob* job = static_cast<CountingJob*>(context);
    {
        std::lock_guard<std::mutex> lock(job->mutex);
        job->threads.insert(std::this_thread::get_id());
    }
    for (int32_t i; (i = job->next.fetch_add(1)) < static_cast<int32_t>(job->done.size());)
        ++job->done[static_cast<size_t>(i)];
}

std::atomic<int32_t> stand_in_starts{0};

// Refuses every thread with an odd index, starts the others.
bool start_even_threads(WorkerThread* thread, WorkerFunction run, void* context, int32_t index)
{
    ++stand_in_starts;
    return index % 2 == 0 && start_worker_thread(thread, run, context, index);
}

bool start_no_thread(WorkerThread*, WorkerFunction, void*, int32_t)
{
    ++stand_in_starts;
    return false;
}

TEST(RunOnThreads, EveryItemIsDoneOnceWhateverThreadsStart)
{
    const struct {
        const char* name;
        StartWorker start;
        int32_t threads;
        int32_t expected_ran;
    } cases[] = {
        {"all start", start_worker_thread, 4, 4},
        {"one thread asked", start_worker_thread, 1, 1},
        {"odd ones refused", start_even_threads, 7, 4},
        {"none start", start_no_thread, 8, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountingJob job;
        EXPECT_EQ(run_on_threads(c.threads, run_counting_job, &job, c.start), c.expected_ran);
        for (size_t i = 0; i < job.done.size(); ++i)
            ASSERT_EQ(job.done[i], 1) << i;
        // Every thread that ran went into the job, the calling one included.
        EXPECT_EQ(job.threads.size(), static_cast<size_t>(c.expected_ran));
        EXPECT_EQ(job.threads.count(std::this_thread::get_id()), 1u);
    }
}

#if defined(__linux__)
// Started threads block every signal, so that none of the host's handlers runs on them.
struct SignalJob {
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<int32_t> workers{0};
    std::atomic<int32_t> open_to_signals{0};
};

void run_signal_job(void* context)
{
    SignalJob* job = static_cast<SignalJob*>(context);
    if (std::this_thread::get_id() == job->caller)
        return;
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    ++job->workers;
    for (int signal : {SIGINT, SIGTERM, SIGUSR1, SIGCHLD, SIGALRM})
        job->open_to_signals += !sigismember(&mask, signal);
}

TEST(RunOnThreads, StartedThreadsBlockEverySignalAndTheCallerKeepsItsMask)
{
    sigset_t before, after;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    SignalJob job;
    EXPECT_EQ(run_on_threads(3, run_signal_job, &job), 3);
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(job.workers, 2);
    EXPECT_EQ(job.open_to_signals, 0);
    EXPECT_EQ(sigismember(&after, SIGINT), sigismember(&before, SIGINT));
    EXPECT_EQ(sigismember(&after, SIGTERM), sigismember(&before, SIGTERM));
}

int32_t thread_count_of_process()
{
    int32_t count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    while (const dirent* entry = readdir(tasks))
        count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}
#endif

// A request large enough to be shared out: S = 2000 spot points over target counts that leave
// grabs and lanes part-filled.
class WeightThreads : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        item = host.create_item();
        spot_points = weight_test::random_points(2000, 81, 2.0);
        table = weight_test::random_weights(2000, 82);
        weight_test::set_table(
            weight_test::record_of(host, item), host.add_object("spot.lwo", spot_points), table);
    }
    void TearDown() override { set_thread_setting(nullptr); }

    // A code-1 request on a fresh target object with these points: the floats it hands out, in
    // point order.
    std::vector<float> evaluate(const std::vector<Vec3>& points)
    {
        const uint32_t target = host.add_object("target.lwo", points);
        EXPECT_EQ(host.evaluate(item, target), 0);
        std::vector<float> weights;
        EXPECT_EQ(host.weight_tool.values.size(), points.size());
        for (size_t i = 0; i < host.weight_tool.values.size(); ++i) {
            EXPECT_EQ(host.weight_tool.values[i].first, static_cast<int32_t>(i));
            weights.push_back(host.weight_tool.values[i].second);
        }
        return weights;
    }

    uint32_t item = 0;
    std::vector<Vec3> spot_points;
    std::vector<double> table;
};

}  // namespace

TEST_F(WeightThreads, EveryThreadCountHandsOutTheStraightforwardFloats)
{
    const struct {
        double intensity, smoothness;
    } channels[] = {{2.0, 0.001}, {1.7, 0.001}, {1.0, 0.01}, {0.0, 0.5}, {-0.5, 0.1}};
    for (size_t count : {1237u, 203u}) {
        const std::vector<Vec3> targets = weight_test::random_points(count, count, 2.5);
        for (const auto& c : channels) {
            host.set_channel(item, kIntensityChannel, c.intensity);
            host.set_channel(item, kSmoothnessChannel, c.smoothness);
            std::vector<float> expected;
            for (const Vec3& p : targets)
                expected.push_back(static_cast<float>(
                    weight_test::straightforward_weight(spot_points, table, c.intensity, c.smoothness, p)));
            for (const char* threads : {"1", "2", "3", "8"}) {
                SCOPED_TRACE(testing::Message()
                    << count << " targets, I " << c.intensity << ", " << threads << " threads");
                set_thread_setting(threads);
                EXPECT_EQ(evaluate(targets), expected);
            }
        }
    }
    EXPECT_EQ(host.calls_off_thread, 0u);
}

#if defined(__linux__)
TEST_F(WeightThreads, NoThreadOutlivesTheRequest)
{
    set_thread_setting("8");
    const int32_t before = thread_count_of_process();
    ASSERT_GT(before, 0);
    const std::vector<Vec3> targets = weight_test::random_points(1237, 91, 2.5);
    for (int round = 0; round < 3; ++round) {
        evaluate(targets);
        EXPECT_EQ(thread_count_of_process(), before) << round;
    }
}
#endif

#if defined(__x86_64__) || defined(_M_X64)
// A host that runs with flush-to-zero and denormals-are-zero: the blend computes in the default
// mode on every thread (a worker on Windows starts in it, one on Linux in the host's), so the
// floats are those of the default mode for every thread count, and the host gets its mode back.
TEST_F(WeightThreads, AHostsFlushToZeroModeChangesNoFloatAndIsGivenBack)
{
    constexpr unsigned int kDefaultMode = 0x1F80;
    constexpr unsigned int kFlushMode = 0x9FC0;  // FTZ and DAZ
    constexpr unsigned int kStatusFlags = 0x3F;
    // Far spot points and tiny table weights: products t_j w_j below the normal range.
    const std::vector<Vec3> distant = weight_test::random_points(2000, 121, 1e145);
    std::vector<double> tiny = weight_test::random_weights(distant.size(), 122);
    for (double& w : tiny)
        w = 1e-19 + w * 1e-17;
    weight_test::set_table(weight_test::record_of(host, item), host.add_object("far.lwo", distant), tiny);
    host.set_channel(item, kSmoothnessChannel, 0.0);
    const std::vector<Vec3> targets = weight_test::random_points(203, 123, 1e145);
    std::vector<float> expected, flushed;
    for (const Vec3& p : targets)
        expected.push_back(
            static_cast<float>(weight_test::straightforward_weight(distant, tiny, 2.0, 0.0, p)));
    _mm_setcsr(kFlushMode);
    for (const Vec3& p : targets)
        flushed.push_back(
            static_cast<float>(weight_test::straightforward_weight(distant, tiny, 2.0, 0.0, p)));
    _mm_setcsr(kDefaultMode);
    ASSERT_NE(flushed, expected);  // the mode does matter here
    for (const char* threads : {"1", "2", "8"}) {
        SCOPED_TRACE(threads);
        set_thread_setting(threads);
        _mm_setcsr(kFlushMode);
        const std::vector<float> got = evaluate(targets);
        refhost::SpotRequest request;
        host.ask_position(item, targets[7], &request);
        const unsigned int after = _mm_getcsr();
        _mm_setcsr(kDefaultMode);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(request.weight, expected[7]);
        EXPECT_EQ(after & ~kStatusFlags, kFlushMode);
    }
}
#endif

// A blend whose threads cannot all be started still gives every float, right: the threads that
// ran take the shares of those that did not.
TEST(BlendThreads, ThreadsThatCannotStartLeaveTheirShareToTheOthers)
{
    const std::vector<Vec3> spot_points = weight_test::random_points(1500, 101, 2.0);
    const std::vector<double> table = weight_test::random_weights(1500, 102);
    const std::vector<Vec3> targets = weight_test::random_points(777, 103, 2.5);
    std::vector<double> sx, sy, sz, tx, ty, tz;
    for (const Vec3& q : spot_points) {
        sx.push_back(q.x);
        sy.push_back(q.y);
        sz.push_back(q.z);
    }
    std::vector<float> expected;
    for (const Vec3& p : targets) {
        tx.push_back(p.x);
        ty.push_back(p.y);
        tz.push_back(p.z);
        expected.push_back(
            static_cast<float>(weight_test::straightforward_weight(spot_points, table, 2.0, 0.001, p)));
    }
    const InterpolationPlan plan =
        plan_interpolation(SpotPoints{sx.data(), sy.data(), sz.data(), table.data(), 1500}, 2.0, 0.001);
    for (StartWorker start : {start_even_threads, start_no_thread}) {
        stand_in_starts = 0;
        std::vector<float> floats(targets.size());
        ASSERT_TRUE(blend_floats(plan, tx.data(), ty.data(), tz.data(), static_cast<int32_t>(targets.size()),
            floats.data(), 6, nullptr, start));
        EXPECT_EQ(stand_in_starts, 5);
        EXPECT_EQ(floats, expected);
    }
}
