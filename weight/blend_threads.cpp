// Blending many target positions on several threads: arithmetic only, no host.

#include <atomic>

#include "blend.h"
#include "float_mode.h"
#include "threads.h"

namespace {

// Below this many (target, spot) pairs a blend runs on the calling thread alone. A second thread
// pays from about 2^16 pairs on (bench_weight, BM_ThreadedBlend); twice that leaves room for
// thread starts dearer than those measured.
constexpr int64_t kThreadedPairs = int64_t(1) << 17;

// The pairs a thread takes at a time: small enough that a busy core holds the others up for a
// fraction of a millisecond at most, large enough that handing them out costs nothing. Over more
// than a tile of spot points a grab is a whole block of targets at least, so that each tile is
// read once for all of them.
constexpr int64_t kPairsPerGrab = int64_t(1) << 15;

// The most scratch the threads of one blend take together, beyond what one thread needs.
constexpr size_t kScratchBudget = size_t(256) << 20;

int64_t spot_share(const InterpolationPlan& plan)
{
    return plan.spot.count > 0 ? plan.spot.count : 1;
}

// Targets per grab: whole groups of lanes, or whole blocks over more than a tile, about
// kPairsPerGrab pairs and at most 4096 targets.
int64_t grab_size(const InterpolationPlan& plan)
{
    const int64_t unit = plan.spot.count > kTileSpots ? kBlockTargets : kTargetLanes;
    const int64_t units = kPairsPerGrab / (unit * spot_share(plan));
    const int64_t most = 4096 / unit;
    return unit * (units < 1 ? 1 : (units > most ? most : units));
}

// A thread's scratch: the blend's, then one grab of weights.
size_t thread_doubles(const InterpolationPlan& plan)
{
    return interpolation_scratch_size(plan.spot.count) + static_cast<size_t>(grab_size(plan));
}

// A blend shared out among threads: each grabs the next targets in turn.
struct BlendJob {
    const InterpolationPlan* plan;
    const double* x;
    const double* y;
    const double* z;
    float* floats;
    int64_t count;
    int64_t grab;
    double* const* scratch;  // one block of thread_doubles per thread
    std::atomic<int64_t> next;  // the first target of the next grab
    std::atomic<int32_t> joined;  // threads that have taken a scratch block
    std::atomic<int64_t> rechecked;  // positions settled again (BlendCounts)
    std::atomic<int64_t> reblended;
};

void run_blend_job(void* context)
{
    BlendJob* job = static_cast<BlendJob*>(context);
    const FloatMode mode = enter_default_float_mode();
    double* scratch = job->scratch[job->joined.fetch_add(1)];
    double* weights = scratch + interpolation_scratch_size(job->plan->spot.count);
    BlendCounts counts = {0, 0};
    for (;;) {
        const int64_t first = job->next.fetch_add(job->grab);
        if (first >= job->count)
            break;
        const int32_t count =
            static_cast<int32_t>(job->count - first < job->grab ? job->count - first : job->grab);
        const BlendCounts done = interpolate_planned(
            *job->plan, job->x + first, job->y + first, job->z + first, count, scratch, weights);
        counts.rechecked += done.rechecked;
        counts.reblended += done.reblended;
        for (int32_t i = 0; i < count; ++i)
            job->floats[first + i] = host_weight(weights[i]);
    }
    job->rechecked.fetch_add(counts.rechecked);
    job->reblended.fetch_add(counts.reblended);
    leave_default_float_mode(mode);
}

}  // namespace

int32_t blend_thread_count(const InterpolationPlan& plan, int32_t count)
{
    if (count * spot_share(plan) < kThreadedPairs)
        return 1;
    const int64_t grabs = (count + grab_size(plan) - 1) / grab_size(plan);
    const int64_t affordable =
        1 + static_cast<int64_t>(kScratchBudget / (thread_doubles(plan) * sizeof(double)));
    int64_t threads = request_thread_count();
    threads = threads < grabs ? threads : grabs;
    return static_cast<int32_t>(threads < affordable ? threads : affordable);
}

bool blend_floats(const InterpolationPlan& plan, const double* x, const double* y, const double* z,
    int32_t count, float* floats, int32_t threads, BlendCounts* counts, StartWorker start)
{
    ThreadScratch scratch;
    if (allocate_thread_scratch(&scratch, threads, thread_doubles(plan)) == 0)
        return false;
    BlendJob job{&plan, x, y, z, floats, count, grab_size(plan), scratch.blocks, {0}, {0}, {0}, {0}};
    run_on_threads(scratch.count, run_blend_job, &job, start);
    free_thread_scratch(&scratch);
    if (counts) {
        counts->rechecked += job.rechecked.load();
        counts->reblended += job.reblended.load();
    }
    return true;
}
