"""lwo_weight.blend: the literal evaluation's floats on plain arrays, one table or several."""
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import lwo_weight
from conftest import literal_blend

RNG = np.random.default_rng(26)
SPOTS = RNG.uniform(-1, 1, (70, 3))
TARGETS = np.vstack([RNG.uniform(-1.5, 1.5, (50, 3)), SPOTS[:5]])  # some targets on spot points
PAINTED = np.where(RNG.uniform(size=70) < 0.3, RNG.uniform(size=70), 0.0)


@pytest.mark.parametrize("values", [RNG.uniform(size=70), PAINTED, RNG.uniform(-1, 1, 70) * 1e3], ids=["uniform",
                                                                                                          "painted",
                                                                                                          "signed"])
@pytest.mark.parametrize("intensity, smoothness", [(2.0, 0.001), (1.7, 0.001), (0.5, 0.1), (1.0, 0.0), (3.0, 1e-9),
                                                   (0.0, 0.5)])
def test_floats_are_the_literal_evaluations(values, intensity, smoothness):
    if smoothness == 0.0:
        targets = TARGETS[:50]  # on a spot point the literal evaluation divides by zero
    else:
        targets = TARGETS
    ours = lwo_weight.blend(SPOTS, values, targets, intensity, smoothness)
    assert ours.dtype == np.float32 and ours.shape == (len(targets),)
    np.testing.assert_array_equal(ours, literal_blend(SPOTS, values, targets, intensity, smoothness))


def test_several_tables_are_each_tables_own_blend():
    tables = np.column_stack([RNG.uniform(size=70), PAINTED, np.ones(70), RNG.uniform(-5, 5, 70)])
    together = lwo_weight.blend(SPOTS, tables, TARGETS, 1.7, 0.001)
    assert together.shape == (len(TARGETS), 4) and together.flags.c_contiguous
    for k in range(4):
        np.testing.assert_array_equal(together[:, k], lwo_weight.blend(SPOTS, tables[:, k], TARGETS, 1.7, 0.001))
        np.testing.assert_array_equal(together[:, k], literal_blend(SPOTS, tables[:, k], TARGETS, 1.7, 0.001))
    # Tables that sum to 1 at every spot blend to 1 but for each float's rounding.
    bones = RNG.uniform(size=(70, 4))
    bones /= bones.sum(axis=1, keepdims=True)
    sums = lwo_weight.blend(SPOTS, bones, TARGETS).astype(np.float64).sum(axis=1)
    assert np.all(np.abs(sums - 1) <= 4 * 2.0**-24)


def test_a_target_on_a_spot_without_smoothness_takes_the_spots_weight():
    weights = lwo_weight.blend(SPOTS, PAINTED, SPOTS[:10], 2.0, 0.0)
    np.testing.assert_array_equal(weights, PAINTED[:10].astype(np.float32))


def test_threads_and_layouts_change_nothing():
    targets = RNG.uniform(-1, 1, (3000, 3))
    spots = RNG.uniform(-1, 1, (400, 3))
    values = RNG.uniform(size=400)
    one = lwo_weight.blend(spots, values, targets, 1.7, threads=1)
    np.testing.assert_array_equal(one, lwo_weight.blend(spots, values, targets, 1.7))
    np.testing.assert_array_equal(one, lwo_weight.blend(spots, values, targets, 1.7, threads=4))
    # Fortran order, strided views and lists are converted once to the same doubles.
    np.testing.assert_array_equal(one, lwo_weight.blend(np.asfortranarray(spots), values[::1].copy(),
                                                        np.asfortranarray(targets), 1.7))
    wide = np.zeros((400, 6))
    wide[:, ::2] = spots
    np.testing.assert_array_equal(one, lwo_weight.blend(wide[:, ::2], values, targets, 1.7))
    small = lwo_weight.blend(spots.tolist(), values.tolist(), targets[:5].tolist(), 1.7)
    np.testing.assert_array_equal(small, one[:5])


def test_other_numeric_dtypes_are_converted():
    spots = np.array([[0, 0, 0], [4, 0, 0]], dtype=np.int16)
    targets = np.array([[1, 0, 0], [3, 0, 0]], dtype=np.float32)
    weights = lwo_weight.blend(spots, np.array([0, 1], dtype=np.uint8), targets, 2, 0)
    np.testing.assert_array_equal(weights, literal_blend(spots.astype(float), [0.0, 1.0], targets.astype(float), 2, 0))


def test_empty_inputs():
    assert lwo_weight.blend(SPOTS, PAINTED, np.zeros((0, 3))).shape == (0,)
    assert lwo_weight.blend(SPOTS, np.zeros((70, 2)), np.zeros((0, 3))).shape == (0, 2)
    # No spot points: every weight is 0, as with an "Emit from" object without points.
    np.testing.assert_array_equal(lwo_weight.blend(np.zeros((0, 3)), np.zeros(0), TARGETS[:3]), np.zeros(3))


@pytest.mark.parametrize("spots, values, targets, message", [
    (np.zeros((4, 2)), np.zeros(4), np.zeros((1, 3)), r"spots: an \(N, 3\) array of positions is needed, not shape \(4, 2\)"),
    (np.zeros(12), np.zeros(4), np.zeros((1, 3)), r"not shape \(12,\)"),
    (np.zeros((4, 3)), np.zeros(5), np.zeros((1, 3)), r"values: an \(S,\) or \(S, K\) array for S = 4"),
    (np.zeros((4, 3)), np.zeros((4, 2, 1)), np.zeros((1, 3)), r"values: an \(S,\) or \(S, K\) array"),
    (np.zeros((4, 3)), np.zeros((4, 0)), np.zeros((1, 3)), "K of 1 or more"),
    (np.zeros((4, 3)), np.zeros(4), np.zeros((1, 3, 1)), r"targets: an \(N, 3\) array"),
    (np.zeros((4, 3), complex), np.zeros(4), np.zeros((1, 3)), "real numbers is needed, not dtype complex128"),
    (np.zeros((4, 3)), np.array(["a"] * 4), np.zeros((1, 3)), "not dtype <U1"),
    (np.zeros((4, 3)), np.array([None] * 4), np.zeros((1, 3)), "not dtype object"),
    (np.zeros((4, 3)), np.zeros(4), np.array(True), "not dtype bool"),
    (np.zeros((4, 3)), np.zeros(4), 5.0, r"not shape \(\)"),
    ([[0, 0], [1]], np.zeros(2), np.zeros((1, 3)), "spots: "),
])
def test_arrays_it_cannot_take_are_refused(spots, values, targets, message):
    with pytest.raises(ValueError, match=message):
        lwo_weight.blend(spots, values, targets)


@pytest.mark.parametrize("kwargs", [{"intensity": float("nan")}, {"smoothness": float("inf")},
                                    {"intensity": 1e300}, {"threads": 0}, {"threads": 1.5},
                                    {"threads": np.array([2, 2])}])
def test_numbers_it_cannot_take_are_refused(kwargs):
    with pytest.raises(ValueError):
        lwo_weight.blend(SPOTS, PAINTED, TARGETS, **kwargs)


def test_ctrl_c_stops_a_long_blend():
    # About 10^10 (target, spot) pairs at Intensity 1.7: tens of seconds, a slab a fraction of one.
    script = ("import numpy as np, lwo_weight, sys; r = np.random.default_rng(1); "
              "print('blending', flush=True); "
              "lwo_weight.blend(r.uniform(size=(50000, 3)), r.uniform(size=50000), r.uniform(size=(200000, 3)), 1.7)")
    started = time.monotonic()
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    assert child.stdout.readline() == "blending\n"
    time.sleep(1.0)
    child.send_signal(signal.SIGINT)
    try:
        _, err = child.communicate(timeout=20)
    finally:
        child.kill()
    assert child.returncode != 0 and "KeyboardInterrupt" in err, err
    assert time.monotonic() - started < 15
