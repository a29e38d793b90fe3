"""lwo_weight.write_maps and lwo_weight.transfer: maps written into LWO2 files safely, as the tool
writes them."""
import os

import numpy as np
import pytest

import lwo_weight
from conftest import example, form, layr, need_tool, pnts, run_tool, vmap

BONES = example("bones.lwo")


@pytest.fixture
def target(tmp_path):
    path = tmp_path / "target.lwo"
    path.write_bytes(form(layr(0, "A"), pnts([(0, 0, 0), (1, 0, 0), (2, 0, 0)]), vmap("Old", [(0, 0.5)]),
                          layr(1, "B"), pnts([(i, 1, 0) for i in range(70000)])))
    return str(path)


def listing(folder):
    return sorted(os.listdir(folder))


def test_round_trip_write_read_weights(target, tmp_path):
    out = str(tmp_path / "out.lwo")
    written = lwo_weight.write_maps(target, {"Fresh": [0.25, 1.0, 1 / 3], "Second": np.arange(3)}, out=out)
    assert [(w["name"], w["index"], w["entries"], w["replaced"]) for w in written] == [
        ("Fresh", 1, 3, False), ("Second", 2, 3, False)]
    layer = lwo_weight.read(out)[0]
    assert layer.maps.names() == ["Old", "Fresh", "Second"]
    fresh = layer.maps["Fresh"]
    assert fresh.points.tolist() == [0, 1, 2]
    np.testing.assert_array_equal(fresh.values, np.float32([0.25, 1.0, 1 / 3]).astype(np.float64))
    # Applied point for point, the map gives the host the floats written.
    np.testing.assert_array_equal(lwo_weight.weights(out, map="Fresh"), np.float32([0.25, 1.0, 1 / 3]))
    # Points past 0xFF00 take a 4-byte index.
    values = np.linspace(0, 1, 70000)
    lwo_weight.write_maps(out, [("Far", values)], layer=1, in_place=True)
    far = lwo_weight.read(out)[1].maps["Far"]
    assert far.points.tolist() == list(range(70000))
    np.testing.assert_array_equal(far.values, values.astype(np.float32))


def test_names_in_the_layer_are_replaced_only_when_asked(target, tmp_path):
    before = open(target, "rb").read()
    with pytest.raises(lwo_weight.Error, match="Old"):
        lwo_weight.write_maps(target, {"Old": [1, 1, 1]}, in_place=True)
    assert open(target, "rb").read() == before
    written = lwo_weight.write_maps(target, {"Old": [1, 1, 1]}, in_place=True, replace=True)
    assert written[0]["replaced"] and written[0]["index"] == 0
    np.testing.assert_array_equal(lwo_weight.read(target)[0].maps["Old"].values, [1, 1, 1])


@pytest.mark.parametrize("maps, kwargs, error, message", [
    ({"M": [1, 2]}, {}, ValueError, r'map "M" has 2 values, but layer 0 of .* has 3 points'),
    ({"M": [1, 2, float("nan")]}, {}, ValueError, "value 2 is not a finite number"),
    ({"M": [1, 2, 1e39]}, {}, ValueError, "value 2 is not a finite number"),
    ({"M": [[1, 2, 3]]}, {}, ValueError, "a 1-D array of real numbers"),
    ({"M": ["a", "b", "c"]}, {}, ValueError, "a 1-D array of real numbers"),
    ({"": [1, 2, 3]}, {}, ValueError, "may not be empty"),
    ({"a\nb": [1, 2, 3]}, {}, ValueError, "control characters"),
    ({"x" * 256: [1, 2, 3]}, {}, ValueError, "at most 255 bytes"),
    ([("M", [1, 2, 3]), ("M", [1, 2, 3])], {}, ValueError, 'two maps would both be written as "M"'),
    ({}, {}, ValueError, "no map to write"),
    (5, {}, ValueError, r"maps: a dict of name -> values, or \(name, values\) pairs"),
    (None, {}, ValueError, r"maps: a dict of name -> values"),
    ("MM", {}, ValueError, r"maps: a dict of name -> values"),
    (["Ma", "Mb"], {}, ValueError, r"maps: a dict of name -> values"),
    ({"M": [1, 2, 3]}, {"layer": 2}, lwo_weight.Error, "has no layer 2"),
    ({"M": [1, 2, 3]}, {"out": None}, ValueError, "needs out=PATH, or in_place=True"),
])
def test_refusals_write_nothing(target, tmp_path, maps, kwargs, error, message):
    kwargs = {"out": str(tmp_path / "out.lwo"), **kwargs}
    before = listing(tmp_path)
    with pytest.raises(error, match=message):
        lwo_weight.write_maps(target, maps, **kwargs)
    assert listing(tmp_path) == before


def test_never_over_an_input_by_another_name(target, tmp_path):
    link = tmp_path / "link.lwo"
    os.symlink(target, link)
    before = open(target, "rb").read()
    for out in (str(link), target, os.path.join(str(tmp_path), ".", "target.lwo")):
        with pytest.raises(lwo_weight.Error, match="in_place=True writes over the target"):
            lwo_weight.write_maps(target, {"M": [1, 2, 3]}, out=out)
    # A second name of the file is refused as the tool refuses it: writing it anew would part it
    # from its other names.
    hard = tmp_path / "hard.lwo"
    os.link(target, hard)
    with pytest.raises(lwo_weight.Error, match="hard.lwo: it has 2 hard links"):
        lwo_weight.write_maps(target, {"M": [1, 2, 3]}, out=str(hard))
    assert open(target, "rb").read() == before
    with pytest.raises(ValueError, match="exclude each other"):
        lwo_weight.write_maps(target, {"M": [1, 2, 3]}, out=str(link), in_place=True)
    with pytest.raises(lwo_weight.Error, match="cannot write .*: Is a directory"):
        lwo_weight.write_maps(target, {"M": [1, 2, 3]}, out=str(tmp_path))


def test_a_file_other_readers_take_otherwise_is_refused(tmp_path):
    odd = form(layr(0, "A"), pnts([(0, 0, 0)])) + b"\0"  # the FORM size is not the file's
    path = tmp_path / "odd.lwo"
    path.write_bytes(odd)
    with pytest.raises(lwo_weight.Error, match="has a FORM size of"):
        lwo_weight.write_maps(str(path), {"M": [1]}, in_place=True)
    assert path.read_bytes() == odd


TRANSFERS = [
    ({"to": (BONES, 1), "all_maps": True}, ["--to", BONES + ":1", "--all-maps"]),
    ({"to": BONES + ":1", "maps": ["Hand", 1], "prefix": "old_", "intensity": 1.7},
     ["--to", BONES + ":1", "--map", "Hand", "--map", "1", "--prefix", "old_", "--intensity", "1.7"]),
    # Indices in a numpy array are taken one by one, as a list of them.
    ({"to": BONES + ":1", "maps": np.array([3, 1])}, ["--to", BONES + ":1", "--map", "3", "--map", "1"]),
    ({"to": example("sphere.lwo"), "maps": "Upper", "name": "Arm", "min": 0.1, "invert": True,
      "emit_from": BONES}, ["--to", example("sphere.lwo"), "--map", "Upper", "--name", "Arm", "--min", "0.1",
                            "--invert", "--emit-from", BONES]),
    # Into an LWO3 target, which stays LWO3 with its nested surface FORMs as they were.
    ({"to": example("hull.lwo") + ":1", "all_maps": True}, ["--to", example("hull.lwo") + ":1", "--all-maps"]),
]


@pytest.mark.parametrize("kwargs, options", TRANSFERS)
def test_transfer_writes_the_tools_bytes(tmp_path, kwargs, options):
    need_tool()
    ours, theirs = str(tmp_path / "ours.lwo"), str(tmp_path / "theirs.lwo")
    lwo_weight.transfer(BONES, out=ours, **kwargs)
    status, out, err = run_tool("transfer", BONES, *options, "-o", theirs)
    assert status == 0, err
    assert open(ours, "rb").read() == open(theirs, "rb").read()
    target = kwargs["to"] if isinstance(kwargs["to"], str) else kwargs["to"][0]
    assert open(ours, "rb").read(12)[8:] == open(target.split(":")[0], "rb").read(12)[8:]


def test_transfer_in_place_keeps_normalised_bones_normalised(tmp_path):
    copy = tmp_path / "bones.lwo"
    copy.write_bytes(open(BONES, "rb").read())
    written = lwo_weight.transfer(str(copy), to=(str(copy), 1), all_maps=True, in_place=True)
    assert [w["name"] for w in written] == ["Shoulder", "Upper", "Fore", "Hand"]
    remodel = lwo_weight.read(str(copy))[1]
    total = sum(m.values for m in remodel.maps)
    assert np.all(np.abs(total - 1) <= 4 * 2.0**-24)


@pytest.mark.parametrize("kwargs, options", [
    ({"to": BONES + ":1", "maps": "Nope"}, ["--to", BONES + ":1", "--map", "Nope"]),
    ({"to": BONES + ":1", "maps": 7}, ["--to", BONES + ":1", "--map", "7"]),
    ({"to": BONES + ":5"}, ["--to", BONES + ":5"]),
    ({"to": BONES + ":1", "maps": ["Hand", "Hand"]}, ["--to", BONES + ":1", "--map", "Hand", "--map", "Hand"]),
])
def test_transfer_refusals_are_the_tools(tmp_path, kwargs, options):
    need_tool()
    with pytest.raises(lwo_weight.Error) as caught:
        lwo_weight.transfer(BONES, out=str(tmp_path / "ours.lwo"), **kwargs)
    status, out, err = run_tool("transfer", BONES, *options, "-o", str(tmp_path / "theirs.lwo"))
    assert status == 1 and err.rstrip("\n") == "lwo-weight: " + str(caught.value)
    assert listing(tmp_path) == []


# What would bake meaningless weights: a map with NaN and infinite values, an "Emit from" layer
# without points. Refused with the tool's line; allow_nonfinite lets the values through, as
# --allow-nonfinite does.
@pytest.mark.parametrize("kwargs, options, allowed", [
    ({"maps": "Bad"}, ["--map", "Bad"], True),
    ({"maps": "Good", "emit_from": ("spoilt.lwo", 1)}, ["--map", "Good", "--emit-from", "spoilt.lwo:1"], False),
])
def test_transfer_refuses_meaningless_weights_as_the_tool_does(tmp_path, monkeypatch, kwargs, options, allowed):
    need_tool()
    monkeypatch.chdir(tmp_path)
    points = [(0, 0, 0), (1, 0, 0), (2, 0, 0)]
    spoilt = form(layr(0, "A"), pnts(points), vmap("Bad", [(0, 0.5), (1, float("nan")), (2, float("inf"))]),
                  vmap("Good", [(0, 0.5)]), layr(1, "Empty"))
    (tmp_path / "spoilt.lwo").write_bytes(spoilt)
    folder = tmp_path / "out"
    folder.mkdir()
    with pytest.raises(lwo_weight.Error) as caught:
        lwo_weight.transfer("spoilt.lwo", to=BONES + ":1", out="out/ours.lwo", **kwargs)
    status, out, err = run_tool("transfer", "spoilt.lwo", "--to", BONES + ":1", *options, "-o", "out/theirs.lwo")
    assert status == 1
    ours, theirs = str(caught.value), err[len("lwo-weight: "):].rstrip("\n")
    assert ours.split(": allow_nonfinite")[0] == theirs.split(": --allow-nonfinite")[0]
    assert ("allow_nonfinite=True" in ours) == allowed
    assert listing(folder) == []
    if allowed:
        with pytest.warns(RuntimeWarning, match="holds values that are not finite"):
            lwo_weight.transfer("spoilt.lwo", to=BONES + ":1", out="out/ours.lwo", allow_nonfinite=True, **kwargs)
        run_tool("transfer", "spoilt.lwo", "--to", BONES + ":1", *options, "-o", "out/theirs.lwo",
                 "--allow-nonfinite")
        assert (folder / "ours.lwo").read_bytes() == (folder / "theirs.lwo").read_bytes()


@pytest.mark.parametrize("call", [
    lambda missing, out: lwo_weight.write_maps(missing, {"M": [1.0]}, out=out),
    lambda missing, out: lwo_weight.write_maps(missing, {"M": [1.0]}, in_place=True),
    lambda missing, out: lwo_weight.transfer(BONES, to=missing, out=out),
    lambda missing, out: lwo_weight.transfer(BONES, to=missing + ":1", in_place=True),
])
def test_a_missing_target_is_a_file_not_found_error(tmp_path, call):
    missing = str(tmp_path / "nowhere.lwo")
    with pytest.raises(FileNotFoundError, match="cannot open .*nowhere.lwo: No such file or directory"):
        call(missing, str(tmp_path / "out.lwo"))
    assert listing(tmp_path) == []


def test_transfer_never_writes_over_its_inputs(tmp_path):
    copy = tmp_path / "bones.lwo"
    copy.write_bytes(open(BONES, "rb").read())
    with pytest.raises(ValueError, match="no map to transfer"):
        lwo_weight.transfer(str(copy), to=(str(copy), 1), maps=[], in_place=True)
    with pytest.raises(ValueError, match="no map to transfer"):
        lwo_weight.transfer(str(copy), to=example("sphere.lwo"), maps=(), out=str(tmp_path / "copy.lwo"))
    assert listing(tmp_path) == ["bones.lwo"]
    with pytest.raises(lwo_weight.Error, match="is FILE"):
        lwo_weight.transfer(str(copy), to=example("sphere.lwo"), out=str(copy))
    with pytest.raises(ValueError, match="name= names one map"):
        lwo_weight.transfer(str(copy), to=(str(copy), 1), all_maps=True, name="X", in_place=True)
    assert copy.read_bytes() == open(BONES, "rb").read()


def test_blend_and_write_maps_make_the_tools_transfer(tmp_path):
    need_tool()
    arm, remodel = lwo_weight.read(BONES)
    bones = np.zeros((len(arm.points), len(arm.maps)))
    for k, bone in enumerate(arm.maps):
        bones[bone.points, k] = bone.values
    baked = lwo_weight.blend(arm.points, bones, remodel.points)
    ours, theirs = str(tmp_path / "ours.lwo"), str(tmp_path / "theirs.lwo")
    lwo_weight.write_maps(BONES, dict(zip(arm.maps.names(), baked.T)), layer=1, out=ours)
    status, out, err = run_tool("transfer", BONES, "--all-maps", "--to", BONES + ":1", "-o", theirs)
    assert status == 0, err
    assert open(ours, "rb").read() == open(theirs, "rb").read()
