"""lwo_weight.read: the layers, points and maps the plug-in lists and loads."""
import json
import os

import numpy as np
import pytest

import lwo_weight
from conftest import example, form, layr, need_tool, pnts, run_tool, tool_weights, vmap


@pytest.mark.parametrize("name", ["bones.lwo", "hull.lwo"])  # LWO2, LWO3
def test_reads_the_examples_as_the_tool_lists_them(name):
    need_tool()
    layers = lwo_weight.read(example(name))
    status, out, err = run_tool("info", example(name), "--json")
    assert status == 0, err
    info = json.loads(out)["layers"]
    assert [layer.display_name for layer in layers] == [layer["name"] for layer in info]
    # The stored name is what --layer and "OBJ.lwo:LAYER" take.
    assert [layer.name for layer in layers] == [layer["stored_name"] for layer in info]
    assert [layer.index for layer in layers] == list(range(len(info)))
    for layer, listed in zip(layers, info):
        assert len(layer.maps) == len(listed["weight_maps"])
        for m, entry in zip(layer.maps, listed["weight_maps"]):
            assert (m.index, m.display_name, m.name) == (entry["index"], entry["name"], entry["stored_name"])
            assert len(m) == entry["entries"] == len(m.points)
            assert (m.values.min(), m.values.max()) == (entry["min"], entry["max"])
            assert m.points.dtype == np.int32 and m.values.dtype == np.float64


def test_points_are_those_the_tool_weights(tmp_path):
    need_tool()
    layers = lwo_weight.read(example("bones.lwo"))
    for layer in layers:
        csv = tmp_path / f"points{layer.index}.csv"
        status, out, err = run_tool("weights", example("bones.lwo"), "--layer", str(layer.index), "--target",
                                    f"{example('bones.lwo')}:{layer.index}", "--csv", str(csv))
        if layer.maps and status == 0:
            rows = np.loadtxt(csv, delimiter=",", skiprows=1)
            assert layer.points.shape == (len(rows), 3) and layer.points.dtype == np.float32
            np.testing.assert_array_equal(layer.points, rows[:, 1:4].astype(np.float32))


def test_maps_keep_what_the_load_keeps(write_file):
    data = form(
        layr(0, "Body"),
        pnts([(0, 0, 0), (1, 0, 0)]),
        pnts([(2, 0, 0)]),  # a second PNTS chunk adds its points
        vmap("Spine", [(0, 0.25), (2, -1.5), (0, 3.0)]),  # a point named twice keeps both pairs
        vmap("uv", [(0, [0.1, 0.2])], kind=b"TXUV", dimension=2),  # not a weight map
        vmap("", [(1, 0.5)]),
        vmap("Wide", [(0x10203, 0.75)]),  # a 4-byte VX
        layr(3, ""),
        vmap("Spine", [(5, 1.0)]),
        vmap("Spine", [(6, 2.0)]),
    )
    layers = lwo_weight.read(write_file("maps.lwo", data))
    assert [(layer.name, layer.display_name) for layer in layers] == [("Body", "Layer Body"), ("", "Layer 3")]
    body, unnamed = layers
    np.testing.assert_array_equal(body.points, np.array([[0, 0, 0], [1, 0, 0], [2, 0, 0]], np.float32))
    assert unnamed.points.shape == (0, 3)
    assert body.maps.names() == ["Spine", "", "Wide"]
    assert [m.display_name for m in body.maps] == ["WeightMap Spine", "WeightMap 1", "WeightMap Wide"]
    spine = body.maps["Spine"]
    assert spine.points.tolist() == [0, 2, 0] and spine.values.tolist() == [0.25, -1.5, 3.0]
    assert body.maps[1].points.tolist() == [1] and body.maps[-1].points.tolist() == [0x10203]
    assert body.maps[np.int64(2)].name == "Wide" and body.maps[np.uint8(1)].points.tolist() == [1]
    assert "Wide" in body.maps and "uv" not in body.maps
    with pytest.raises(KeyError, match=r'more than one weight map named "Spine"; pick one by index: '
                                       r"\[0\] Spine, \[1\] Spine"):
        unnamed.maps["Spine"]
    with pytest.raises(KeyError, match='has no weight map named "uv"'):
        body.maps["uv"]
    with pytest.raises(IndexError):
        body.maps[3]


def test_a_map_of_dimension_two_keeps_what_fits_its_capacity(write_file):
    # 10 entries of a 2-byte VX and two F4: 100 body bytes after the head, room for 16 pairs of the
    # 20 values; the load keeps the first 16, one pair per value.
    entries = [(i, [float(i), float(-i)]) for i in range(10)]
    layers = lwo_weight.read(write_file("dim2.lwo", form(layr(0, "L"), vmap("Two", entries, dimension=2))))
    two = layers[0].maps["Two"]
    assert two.points.tolist() == [i for i in range(8) for _ in range(2)]
    assert two.values.tolist() == [v for i in range(8) for v in (float(i), float(-i))]


@pytest.mark.parametrize("make, error, message", [
    (lambda tmp: str(tmp / "nothing.lwo"), FileNotFoundError, "cannot open .*nothing.lwo: No such file or directory"),
    (lambda tmp: str(tmp), lwo_weight.Error, "cannot open .*: it is a directory"),
    (lambda tmp: _write(tmp / "text.lwo", b"not an object file"), lwo_weight.Error,
     "text.lwo is not an LWO2 or LWO3 file"),
    (lambda tmp: _write(tmp / "old.lwo", form(layr(0, "L")).replace(b"LWO2", b"LWOB", 1)), lwo_weight.Error,
     "old.lwo is an LWOB file, LightWave's format before 6.0, which has no weight maps: save it as LWO2 or LWO3"),
    (lambda tmp: _write(tmp / "early.lwo", form(vmap("A", [(0, 1.0)]), layr(0, "L"))), lwo_weight.Error,
     r"the module cannot scan .*early.lwo \(a VMAP chunk before the first LAYR chunk"),
])
def test_refuses_what_the_tool_refuses(tmp_path, make, error, message):
    path = make(tmp_path)
    with pytest.raises(error, match=message):
        lwo_weight.read(path)
    if os.environ.get("LWO_WEIGHT_TOOL"):
        status, out, err = run_tool("info", path)
        assert status == 1 and err.rstrip("\n") == "lwo-weight: " + _message(path)


def _message(path):
    with pytest.raises(lwo_weight.Error) as caught:
        lwo_weight.read(path)
    return str(caught.value)


def _write(path, data):
    path.write_bytes(data)
    return str(path)


def test_paths_of_every_kind(tmp_path):
    data = form(layr(0, "L"), pnts([(1, 2, 3)]))
    path = tmp_path / "caf\xe9.lwo"
    path.write_bytes(data)
    for given in (path, str(path), os.fsencode(path)):
        assert lwo_weight.read(given)[0].points.tolist() == [[1, 2, 3]]
    with pytest.raises(ValueError, match="zero byte"):
        lwo_weight.read("a\0b")
    with pytest.raises(lwo_weight.ArgumentError):
        lwo_weight.read(12)


def test_names_that_are_not_utf8_survive_as_surrogates(write_file, tmp_path):
    path = write_file("latin1.lwo", form(layr(0, b"Bra\xe7o"), pnts([(0, 0, 0)]), vmap(b"Ma\xeeo", [(0, 0.5)])))
    layer = lwo_weight.read(path)[0]
    assert layer.name.encode("utf-8", "surrogateescape") == b"Bra\xe7o"
    name = layer.maps[0].name
    assert name.encode("utf-8", "surrogateescape") == b"Ma\xeeo"
    assert layer.maps[name].values.tolist() == [0.5]
    np.testing.assert_array_equal(lwo_weight.weights(path, map=name), [np.float32(0.5)])
    if os.environ.get("LWO_WEIGHT_TOOL"):
        np.testing.assert_array_equal(tool_weights(path, "--map", os.fsdecode(b"Ma\xeeo"), tmp_path=tmp_path),
                                      [np.float32(0.5)])
