"""lwo_weight.weights: exactly the floats `lwo-weight weights --csv` writes, and the tool's refusals."""
import os

import numpy as np
import pytest

import lwo_weight
from conftest import example, form, layr, need_tool, pnts, run_tool, tool_error, tool_weights, vmap

BONES, PLANE, SPHERE = example("bones.lwo"), example("plane.lwo"), example("sphere.lwo")
HULL = example("hull.lwo")  # LWO3

# (FILE, keyword arguments of weights(), the same as the tool's options)
CASES = [
    (PLANE, {}, []),
    (PLANE, {"map": "Falloff", "min": 0.2, "max": 0.9, "invert": True}, ["--map", "Falloff", "--min", "0.2",
                                                                         "--max", "0.9", "--invert"]),
    (PLANE, {"layer": "Probe", "map": 0}, ["--layer", "Probe", "--map", "0"]),
    (PLANE, {"map": "Ridge", "target": SPHERE, "emit_from": PLANE},
     ["--map", "Ridge", "--target", SPHERE, "--emit-from", PLANE]),
    (PLANE, {"map": 1, "target": SPHERE, "emit_from": PLANE, "intensity": 1.7, "smoothness": 0.05},
     ["--map", "1", "--target", SPHERE, "--emit-from", PLANE, "--intensity", "1.7", "--smoothness", "0.05"]),
    (PLANE, {"layer": 1, "target": (SPHERE, 1), "emit_from": PLANE, "intensity": 0.5, "min": -1, "max": 3},
     ["--layer", "1", "--target", SPHERE + ":1", "--emit-from", PLANE, "--intensity", "0.5", "--min", "-1",
      "--max", "3"]),
    (SPHERE, {"map": "Bands", "target": PLANE + ":1", "emit_from": SPHERE, "intensity": 3, "invert": True},
     ["--map", "Bands", "--target", PLANE + ":1", "--emit-from", SPHERE, "--intensity", "3", "--invert"]),
    (SPHERE, {"map": "Height", "target": BONES + ":1", "emit_from": SPHERE, "smoothness": 0},
     ["--map", "Height", "--target", BONES + ":1", "--emit-from", SPHERE, "--smoothness", "0"]),
    (BONES, {"map": "Hand", "target": BONES + ":1", "emit_from": BONES, "intensity": 2, "smoothness": 1e-6},
     ["--map", "Hand", "--target", BONES + ":1", "--emit-from", BONES, "--smoothness", "1e-6"]),
    (BONES, {"map": "Fore", "target": SPHERE, "emit_from": BONES + ":0", "intensity": 1.0},
     ["--map", "Fore", "--target", SPHERE, "--emit-from", BONES + ":0", "--intensity", "1"]),
    (BONES, {"map": 3, "target": BONES + ":1"}, ["--map", "3", "--target", BONES + ":1"]),
    (HULL, {"map": "Waterline", "target": HULL + ":1", "emit_from": HULL},
     ["--map", "Waterline", "--target", HULL + ":1", "--emit-from", HULL]),
    (PLANE, {"target": HULL, "emit_from": PLANE, "intensity": 1.7}, ["--target", HULL, "--emit-from", PLANE,
                                                                     "--intensity", "1.7"]),
    (HULL, {"layer": "Deck", "map": "Planks", "min": 0.1}, ["--layer", "Deck", "--map", "Planks", "--min", "0.1"]),
    # Objects' layers by their stored names after the colon.
    (HULL, {"map": "Bow", "target": HULL + ":Deck", "emit_from": HULL + ":Hull"},
     ["--map", "Bow", "--target", HULL + ":Deck", "--emit-from", HULL + ":Hull"]),
    # ... and as the layer of a (path, layer) pair, digits an index.
    (HULL, {"map": "Bow", "target": (HULL, "Deck"), "emit_from": (HULL, b"Hull")},
     ["--map", "Bow", "--target", HULL + ":Deck", "--emit-from", HULL + ":Hull"]),
    (PLANE, {"target": (SPHERE, "1"), "emit_from": PLANE}, ["--target", SPHERE + ":1", "--emit-from", PLANE]),
]


@pytest.mark.parametrize("file, kwargs, options", CASES)
def test_floats_are_those_of_the_tools_csv(file, kwargs, options, tmp_path):
    need_tool()
    ours = lwo_weight.weights(file, **kwargs)
    theirs = tool_weights(file, *options, tmp_path=tmp_path)
    assert ours.dtype == np.float32 and ours.shape == theirs.shape
    np.testing.assert_array_equal(ours, theirs)


def test_numpy_integers_are_indices_and_thread_counts():
    np.testing.assert_array_equal(lwo_weight.weights(PLANE, layer=np.int64(1), map=np.uint8(0), threads=np.int64(2),
                                                     target=(PLANE, np.int32(1))),
                                  lwo_weight.weights(PLANE, layer=1, map=0))


def test_threads_change_nothing():
    kwargs = {"map": "Ridge", "target": SPHERE, "emit_from": PLANE, "intensity": 1.7}
    np.testing.assert_array_equal(lwo_weight.weights(PLANE, threads=1, **kwargs),
                                  lwo_weight.weights(PLANE, threads=3, **kwargs))


def test_direct_weights_follow_the_map_point_for_point(write_file):
    # Four target points, a map naming point 1 twice and point 7, which the target lacks.
    path = write_file("direct.lwo", form(layr(0, "L"), pnts([(i, 0, 0) for i in range(4)]),
                                         vmap("M", [(1, 0.25), (7, 1.0), (1, 0.5)])))
    np.testing.assert_array_equal(lwo_weight.weights(path, map="M"), np.float32([0, 0.5, 0, 0]))
    np.testing.assert_array_equal(lwo_weight.weights(path, invert=True, min=0.2, max=0.8),
                                  np.float32([0.8, 0.2 + 0.6 * 0.5, 0.8, 0.8]))


def test_an_emit_from_layer_without_points_gives_zeros(write_file):
    path = write_file("empty.lwo", form(layr(0, "L"), pnts([(0, 0, 0), (1, 0, 0)]), vmap("M", [(0, 1.0)]),
                                        layr(1, "Empty")))
    with pytest.warns(RuntimeWarning, match="has no points in layer 1"):
        np.testing.assert_array_equal(lwo_weight.weights(path, emit_from=(path, 1)), np.float32([0, 0]))


# What the tool warns of, weights() warns of with the same text: the weights come out all the same.
@pytest.mark.parametrize("kwargs, options", [
    ({"map": "Bad", "emit_from": "spoilt.lwo"}, ["--map", "Bad", "--emit-from", "spoilt.lwo"]),
    ({"map": "Bad"}, ["--map", "Bad"]),
    ({"map": "Good", "emit_from": ("spoilt.lwo", 1)}, ["--map", "Good", "--emit-from", "spoilt.lwo:1"]),
])
def test_warns_where_the_tool_warns(tmp_path, monkeypatch, kwargs, options):
    need_tool()
    monkeypatch.chdir(tmp_path)
    (tmp_path / "spoilt.lwo").write_bytes(form(
        layr(0, "A"), pnts([(0, 0, 0), (1, 0, 0), (2, 0, 0)]),
        vmap("Bad", [(0, 0.5), (1, float("nan")), (2, float("inf"))]), vmap("Good", [(0, 0.5)]), layr(1, "Empty")))
    with pytest.warns(RuntimeWarning) as said:
        ours = lwo_weight.weights("spoilt.lwo", **kwargs)
    status, out, err = run_tool("weights", "spoilt.lwo", *options, "--csv", "w.csv")
    assert status == 0
    assert [str(w.message) for w in said] == [line[len("lwo-weight: warning: "):] for line in err.splitlines()]
    np.testing.assert_array_equal(ours, tool_weights("spoilt.lwo", *options, tmp_path=tmp_path))


ERRORS = [
    ((PLANE, {"layer": 5}), ["weights", PLANE, "--layer", "5"]),
    ((PLANE, {"map": 9}), ["weights", PLANE, "--map", "9"]),
    ((PLANE, {"map": "Nope"}), ["weights", PLANE, "--map", "Nope"]),
    ((PLANE, {"layer": "Nope"}), ["weights", PLANE, "--layer", "Nope"]),
    ((PLANE, {"layer": "Probe", "map": 3}), ["weights", PLANE, "--layer", "Probe", "--map", "3"]),
    ((PLANE, {"target": SPHERE + ":7"}), ["weights", PLANE, "--target", SPHERE + ":7"]),
    ((PLANE, {"emit_from": (SPHERE, 4)}), ["weights", PLANE, "--emit-from", SPHERE + ":4"]),
    ((PLANE, {"emit_from": (SPHERE, "Nope")}), ["weights", PLANE, "--emit-from", SPHERE + ":Nope"]),
    ((PLANE, {"target": "/nonexistent/x.lwo"}), ["weights", PLANE, "--target", "/nonexistent/x.lwo"]),
    ((EXAMPLES_DIR := example(""), {}), ["weights", example("")]),
]


@pytest.mark.parametrize("call, command", ERRORS)
def test_refusals_carry_the_tools_message(call, command):
    file, kwargs = call
    with pytest.raises(lwo_weight.Error) as caught:
        lwo_weight.weights(file, **kwargs)
    assert str(caught.value) == tool_error(*command)


# An empty text for an object, an output or a name ("--emit-from "$EMIT"" with EMIT unset) is
# refused by both, never taken as the option left out: that would apply the map point for point
# instead of blending it, weight FILE itself, write no CSV or keep the map's own name.
@pytest.mark.parametrize("call, command, option", [
    (lambda: lwo_weight.weights(PLANE, emit_from=""), ["weights", PLANE], "--emit-from"),
    (lambda: lwo_weight.weights(PLANE, target=""), ["weights", PLANE], "--target"),
    (None, ["weights", PLANE], "--csv"),
    (None, ["weights", PLANE], "--png"),
    (lambda: lwo_weight.transfer(PLANE, to=SPHERE, name="", out="never.lwo"),
     ["transfer", PLANE, "--to", SPHERE, "-o", "never.lwo"], "--name"),
])
def test_an_empty_text_is_refused_not_taken_as_left_out(tmp_path, monkeypatch, call, command, option):
    need_tool()
    monkeypatch.chdir(tmp_path)
    status, out, err = run_tool(*command, option, "")
    assert (status, out) == (2, "")
    assert err == f"lwo-weight: {option}: the text is empty (leave the option out for its default)\n"
    if call:
        with pytest.raises(ValueError, match="empty"):
            call()
    assert os.listdir(tmp_path) == []


def test_a_missing_file_is_a_file_not_found_error():
    with pytest.raises(FileNotFoundError, match="cannot open /nonexistent.lwo: No such file or directory"):
        lwo_weight.weights("/nonexistent.lwo")


@pytest.mark.parametrize("name, value", [("min", float("nan")), ("max", float("inf")), ("intensity", 1e308),
                                         ("smoothness", -1e39), ("min", "0.5"), ("max", None), ("min", True)])
def test_bad_numbers_are_value_errors(name, value):
    with pytest.raises(ValueError, match=f"^{name}: "):
        lwo_weight.weights(PLANE, **{name: value})


@pytest.mark.parametrize("kwargs", [{"map": -1}, {"layer": 1.5}, {"map": None}, {"threads": 0},
                                    {"threads": 257}, {"target": ("x.lwo", 1.5)},
                                    {"target": (PLANE, "")}, {"emit_from": 3},
                                    {"layer": np.array([0, 1])}])
def test_bad_arguments_are_value_errors(kwargs):
    with pytest.raises(ValueError):
        lwo_weight.weights(PLANE, **kwargs)
