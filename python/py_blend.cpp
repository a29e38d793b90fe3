// lwo_weight.blend: the module's inverse-distance blend on plain arrays, one table or several in
// one pass, on every processor, interruptible between slabs of targets.
#include "lwo_weight_python.h"

namespace lwo_python {

namespace {

// A slab of targets is about 2^26 (target, spot) pairs per thread, as the module's requests are
// handed out: tens of milliseconds between two looks for Ctrl-C.
constexpr int64_t kSlabPairs = int64_t(1) << 26;
// The cap bounds a slab at 65536 targets when there are few spots, so the look for Ctrl-C still
// comes often; the floor in slab_targets is applied before it and wins where the two cross.
constexpr int64_t kSlabMostTargets = int64_t(1) << 16;

// The slab size in targets: pairs per thread over the spot count, clamped, rounded down to whole
// blocks, never past count. With 8 threads and 1000 spots, 2^26 * 8 / 1000 = 536870, which the cap
// cuts to 65536 where the floor is no larger.
int32_t slab_targets(int32_t threads, int32_t spot_count, int32_t count)
{
    // A spot count of 0 or less counts as 1, so the division below has no zero divisor.
    const int64_t spots = spot_count > 0 ? spot_count : 1;
    // Computed in 64 bits: 2^26 times a thread count does not fit in 32.
    int64_t targets = kSlabPairs * threads / spots;
    const int64_t least = 4 * int64_t(threads) * kBlockTargets;
    targets = targets < least ? least : (targets > kSlabMostTargets ? kSlabMostTargets : targets);
    // Rounding down keeps each slab a whole number of blocks; the floor is already a multiple of
    // kBlockTargets, so it stays unchanged.
    targets -= targets % kBlockTargets;
    // The cast is in range because the result is at most count, an int32.
    return static_cast<int32_t>(targets < count ? targets : count);
}

// A numeric array as contiguous doubles, converted once where it is of another dtype or layout.
// Arrays of anything but real numbers are refused.
py::array_t<double, py::array::c_style> real_array(py::handle value, const char* what)
{
    py::array array;
    try {
        // numpy.asarray takes lists, tuples and arrays alike; any failure becomes an ArgumentError
        // that carries numpy's message.
        array = py::module_::import("numpy").attr("asarray")(value);
    } catch (py::error_already_set& e) {
        throw BadArgument{std::string(what) + ": not an array of numbers (" + e.what() + ")"};
    }
    // Kinds f, i and u are float, signed and unsigned integer; bool, complex, object and string
    // arrays are refused here.
    const char kind = array.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u')
        throw BadArgument{std::string(what) + ": an array of real numbers is needed, not dtype " +
            py::str(array.dtype()).cast<std::string>()};
    // doubles_of makes the float64, C-contiguous copy only where the dtype or layout differs.
    return doubles_of(array, what);
}

std::string shape_text(const py::array& array)
{
    std::string text = "(";
    for (py::ssize_t i = 0; i < array.ndim(); ++i)
        text += (i ? ", " : "") + std::to_string(array.shape(i));
    // A one-dimensional shape gets Python's trailing comma: (5,) for one axis, (4, 3) for two.
    return text + (array.ndim() == 1 ? ",)" : ")");
}

// Positions of an (N, 3) array as three coordinate arrays.
struct Positions {
    // Split into three coordinate arrays because SpotPoints and the blend calls take separate x, y
    // and z pointers.
    std::vector<double> x, y, z;
    int32_t count = 0;
};

Positions positions(const py::array_t<double, py::array::c_style>& array, const char* what)
{
    if (array.ndim() != 2 || array.shape(1) != 3)
        throw BadArgument{
            std::string(what) + ": an (N, 3) array of positions is needed, not shape " + shape_text(array)};
    // Counts are int32 in the plans and blends, so a larger row count is refused.
    if (array.shape(0) > INT32_MAX)
        throw BadArgument{std::string(what) + ": more than 2^31 - 1 positions"};
    Positions out;
    out.count = static_cast<int32_t>(array.shape(0));
    out.x.resize(static_cast<size_t>(out.count));
    out.y.resize(static_cast<size_t>(out.count));
    out.z.resize(static_cast<size_t>(out.count));
    // The array is C-contiguous, so row i starts at 3 * i.
    const double* p = array.data();
    for (size_t i = 0; i < static_cast<size_t>(out.count); ++i) {
        out.x[i] = p[3 * i];
        out.y[i] = p[3 * i + 1];
        out.z[i] = p[3 * i + 2];
    }
    return out;
}

}  // namespace

// floats holds one output pointer per plan, each to count floats, written in target order; the
// caller must have released the interpreter's lock, since it is taken again between slabs.
void blend_interruptibly(const std::vector<InterpolationPlan>& plans, const double* x, const double* y,
    const double* z, int32_t count, float* const* floats, int32_t threads)
{
    if (plans.empty() || count <= 0)
        return;
    // A thread count of 0 (None from Python) lets blend_thread_count pick one from the first plan.
    if (threads <= 0)
        threads = blend_thread_count(plans[0], count);
    // The slab is sized from the first plan's spots; in blend every plan is built on the same
    // spots, so one size fits them all.
    const int32_t slab = slab_targets(threads, plans[0].spot.count, count);
    // A working copy, re-pointed each slab, so the caller's pointer array is never moved.
    std::vector<float*> outputs(floats, floats + plans.size());
    for (int32_t first = 0; first < count; first += slab) {
        // The last slab is the remainder: 150000 targets in slabs of 65536 run at 0, 65536 and
        // 131072, the last with n = 18464.
        const int32_t n = count - first < slab ? count - first : slab;
        for (size_t k = 0; k < plans.size(); ++k)
            outputs[k] = floats[k] + first;
        // One plan goes through blend_floats; several go through blend_tables, which covers all
        // tables in one pass over the positions.
        const bool blended = plans.size() == 1
            ? blend_floats(plans[0], x + first, y + first, z + first, n, outputs[0], threads)
            : blend_tables(plans.data(), static_cast<int32_t>(plans.size()), x + first, y + first, z + first,
                  n, outputs.data(), threads);
        // A false return is raised as std::bad_alloc, which pybind11 turns into MemoryError.
        if (!blended)
            throw std::bad_alloc();
        // No look is taken after the last slab: the work is done by then.
        if (first + n < count) {
            py::gil_scoped_acquire locked;
            // PyErr_CheckSignals runs pending signal handlers; a Ctrl-C leaves KeyboardInterrupt
            // set, which error_already_set carries out to Python.
            if (PyErr_CheckSignals() != 0)
                throw py::error_already_set();
        }
    }
}

void declare_blend(py::module_& m)
{
    m.def(
        "blend",
        [](py::handle spots_object, py::handle values_object, py::handle targets_object,
            py::handle intensity_object, py::handle smoothness_object, py::handle threads_object) {
            // All argument conversions run here, while the lock is still held, because they call
            // into Python.
            const auto spot_array = real_array(spots_object, "spots");
            const auto value_array = real_array(values_object, "values");
            const auto target_array = real_array(targets_object, "targets");
            const double intensity = finite_float(intensity_object, "intensity");
            const double smoothness = finite_float(smoothness_object, "smoothness");
            const int32_t threads = thread_argument(threads_object);
            const Positions spot = positions(spot_array, "spots");
            const Positions target = positions(target_array, "targets");
            // A two-dimensional values array means K tables, one per column; a one-dimensional one
            // means a single table.
            const bool several = value_array.ndim() == 2;
            if ((value_array.ndim() != 1 && value_array.ndim() != 2) || value_array.shape(0) != spot.count)
                throw BadArgument{"values: an (S,) or (S, K) array for S = " + std::to_string(spot.count) +
                    " spots is needed, not shape " + shape_text(value_array)};
            const py::ssize_t table_count = several ? value_array.shape(1) : 1;
            if (several && table_count == 0)
                throw BadArgument{"values: an (S, K) array needs K of 1 or more"};
            // T * K floats of 4 bytes each must fit a Python size, so their count is kept under
            // PY_SSIZE_T_MAX / 4; the product is taken in 64 bits.
            if (table_count > 0 &&
                static_cast<uint64_t>(target.count) * static_cast<uint64_t>(table_count) >
                    static_cast<uint64_t>(PY_SSIZE_T_MAX / 4))
                throw BadArgument{"targets x tables: too many floats to return"};
            // One table per column, each in spot order.
            std::vector<std::vector<double>> tables(
                static_cast<size_t>(table_count), std::vector<double>(static_cast<size_t>(spot.count)));
            // values is row-major (S, K): spot j's value for table k sits at j * K + k, so with K
            // = 3, spot 2's table 1 is at 7.
            const double* v = value_array.data();
            for (size_t j = 0; j < static_cast<size_t>(spot.count); ++j)
                for (size_t k = 0; k < tables.size(); ++k)
                    tables[k][j] = v[j * tables.size() + k];
            std::vector<float> floats(static_cast<size_t>(target.count) * tables.size());
            {
                // Planning and blending make no Python calls, so they run without the lock;
                // blend_interruptibly takes it again only to look for signals.
                py::gil_scoped_release unlocked;
                std::vector<InterpolationPlan> plans;
                for (const std::vector<double>& table : tables)
                    plans.push_back(plan_interpolation(
                        SpotPoints{spot.x.data(), spot.y.data(), spot.z.data(), table.data(), spot.count},
                        intensity, smoothness));
                if (!several) {
                    // With one table the blend writes straight into the result, which already has
                    // the (T,) layout.
                    float* out = floats.data();
                    blend_interruptibly(plans, target.x.data(), target.y.data(), target.z.data(),
                        target.count, &out, threads);
                } else {
                    // Each table's floats side by side, then laid out a row per target.
                    std::vector<float> by_table(floats.size());
                    // Table k's outputs start at k * T in by_table, one contiguous run per table.
                    std::vector<float*> outputs;
                    for (size_t k = 0; k < tables.size(); ++k)
                        outputs.push_back(by_table.data() + k * static_cast<size_t>(target.count));
                    blend_interruptibly(plans, target.x.data(), target.y.data(), target.z.data(),
                        target.count, outputs.data(), threads);
                    // Transposed into row-major (T, K): target i's table k lands at i * K + k.
                    for (size_t i = 0; i < static_cast<size_t>(target.count); ++i)
                        for (size_t k = 0; k < tables.size(); ++k)
                            floats[i * tables.size() + k] = outputs[k][i];
                }
            }
            // Shape (T,) for one table, (T, K) for several.
            std::vector<py::ssize_t> shape = {target.count};
            if (several)
                shape.push_back(table_count);
            return owned_array(std::move(floats), shape);
        },
        py::arg("spots"), py::arg("values"), py::arg("targets"), py::arg("intensity") = 2.0,
        py::arg("smoothness") = 0.001, py::kw_only(), py::arg("threads") = py::none(),
        R"(blend(spots, values, targets, intensity=2.0, smoothness=0.001, *, threads=None) -> numpy.ndarray

The plug-in's inverse-distance blend: for each target position P, with spot j at distance d_j,
the term t_j = 1 / (d_j ** intensity + smoothness), and the weight sum_j (t_j * w_j) * (1 / sum_j t_j),
each sum in spot order, given to the host as a float. Returns float32: (T,) for values of shape
(S,), (T, K) for values of shape (S, K), K tables blended in one pass over the positions.

spots (S, 3) and targets (T, 3) are positions, values the spots' table weights; all are taken as
float64, converted once where they are of another numeric dtype or not C-contiguous. The floats are
exactly those of the straightforward evaluation with the C library's pow; where it breaks down
(targets on spots with smoothness 0, overflow) they are its limit, NaN never comes out. Runs on
every processor (threads caps it), without the interpreter's lock; Ctrl-C stops it between slabs
of targets.

Raises ArgumentError (a ValueError) for arrays of other shapes or of anything but real numbers,
and for an intensity or smoothness that is not finite or beyond a float's range.)");
}

}  // namespace lwo_python
