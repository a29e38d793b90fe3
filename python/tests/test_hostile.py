"""Hostile files and arrays at every entry point: each call returns or raises a Python exception;
nothing crashes, hangs or aborts the interpreter."""
import os
import struct

import numpy as np
import pytest

import lwo_weight
from conftest import chunk, example, form, layr, pnts, vmap

RNG = np.random.default_rng(2026)
BONES = open(example("bones.lwo"), "rb").read()
SMALL = form(layr(0, "A"), pnts([(0, 0, 0), (1, 0, 0), (0, 1, 0)]), vmap("M", [(0, 0.5), (2, 1.0)]),
             vmap("uv", [(1, [0.1, 0.2])], kind=b"TXUV", dimension=2), layr(1, ""), pnts([(5, 5, 5)]),
             vmap("", [(0, 2.0)]))


def mutants():
    """Truncations, lying sizes, flipped bytes and random bytes, each a file the module may meet."""
    yield from (("cut", SMALL[:n]) for n in range(0, len(SMALL)))
    yield from (("cut_bones", BONES[:n]) for n in RNG.integers(0, len(BONES), 40))
    for at in range(12, len(SMALL) - 4, 2):
        for size in (0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFF0):
            yield "size", SMALL[:at] + struct.pack(">I", size) + SMALL[at + 4:]
    for _ in range(60):
        data = bytearray(SMALL)
        for at in RNG.integers(0, len(data), 4):
            data[at] = RNG.integers(0, 256)
        yield "flip", bytes(data)
    for n in (0, 12, 100, 5000):
        yield "random", b"FORM" + struct.pack(">I", n) + b"LWO2" + RNG.bytes(n)
    yield "huge_points", form(layr(0, "A"), chunk(b"PNTS", b"")[:4] + struct.pack(">I", 0xFFFFFFF0) + b"\0" * 24)
    yield "huge_map", form(layr(0, "A"), b"VMAP" + struct.pack(">I", 0xFFFFFFF0) + b"WGHT\0\1M\0" + b"\0" * 12)
    yield "wide_index", form(layr(0, "A"), pnts([(0, 0, 0)]), vmap("M", [(0xFFFFFF, 1.0), (0xFF00, 2.0)]))


def expect_python_error(call):
    try:
        call()
    except (lwo_weight.Error, ValueError, KeyError, MemoryError):
        pass


def test_hostile_files_at_every_entry_point(tmp_path):
    path = str(tmp_path / "hostile.lwo")
    out = str(tmp_path / "out.lwo")
    for kind, data in mutants():
        with open(path, "wb") as f:
            f.write(data)
        expect_python_error(lambda: [(layer.points.shape, [len(m) for m in layer.maps])
                                     for layer in lwo_weight.read(path)])
        expect_python_error(lambda: lwo_weight.weights(path))
        expect_python_error(lambda: lwo_weight.weights(path, map=1, emit_from=path, target=example("plane.lwo")))
        expect_python_error(lambda: lwo_weight.weights(example("plane.lwo"), target=path, emit_from=path))
        expect_python_error(lambda: lwo_weight.write_maps(path, {"N": np.zeros(3)}, out=out))
        expect_python_error(lambda: lwo_weight.transfer(path, to=example("bones.lwo") + ":1", out=out))
        expect_python_error(lambda: lwo_weight.transfer(example("plane.lwo"), to=path, out=out))
        if os.path.exists(out):
            os.remove(out)
    assert sorted(os.listdir(tmp_path)) == ["hostile.lwo"]


def test_paths_that_are_no_files(tmp_path):
    fifo = str(tmp_path / "fifo.lwo")
    os.mkfifo(fifo)
    for path in (fifo, "/dev/zero", str(tmp_path), "/nonexistent/x.lwo", "x" * 5000):
        for call in (lambda: lwo_weight.read(path), lambda: lwo_weight.weights(path),
                     lambda: lwo_weight.weights(example("plane.lwo"), target=path),
                     lambda: lwo_weight.write_maps(path, {"M": [0]}, in_place=True),
                     lambda: lwo_weight.transfer(example("plane.lwo"), to=path, in_place=True)):
            with pytest.raises((lwo_weight.Error, OSError)):
                call()


ARRAYS = [np.zeros((0, 3)), np.zeros((3, 0)), np.zeros(()), np.zeros((2, 3, 3)), np.full((4, 3), np.nan),
          np.full((4, 3), np.inf), np.full((4, 3), 1e308), np.full((4, 3), -1e308), np.zeros((4, 3), np.float16),
          np.zeros((4, 3), np.int64)[::-1], np.zeros((4, 6))[:, ::2], np.zeros((4, 3), complex),
          np.zeros((4, 3), "U2"), np.array([object()] * 12).reshape(4, 3), np.zeros(4, bool), [[1, 2, 3], [4, 5]],
          "text", None, 3, np.zeros(4), np.zeros((4, 1)), np.zeros((4, 2)), np.ones((4, 3)) * 1e-320]


@pytest.mark.parametrize("values", [np.zeros(4), np.full(4, np.nan), np.array([1e308, -1e308, np.inf, 0]),
                                    np.zeros((4, 3))])
def test_hostile_arrays(values):
    for spots in ARRAYS:
        for targets in ARRAYS:
            try:
                weights = lwo_weight.blend(spots, values, targets, 2.0, 0.001)
            except ValueError:
                continue
            # What comes out is a weight the host can take: never NaN or infinite.
            assert np.all(np.isfinite(weights))


def test_huge_blends_are_refused_or_run():
    # A broadcast view of 2^40 rows costs nothing to make; converting it cannot succeed.
    huge = np.broadcast_to(np.zeros(3), (2**40, 3))
    with pytest.raises(ValueError, match="spots: too large to convert to float64"):
        lwo_weight.blend(huge, np.broadcast_to(0.0, (2**40,)), np.zeros((1, 3)))
    with pytest.raises(ValueError, match="targets: too large"):
        lwo_weight.blend(np.zeros((1, 3)), np.zeros(1), huge)
    # Of the float32 it takes, a broadcast view is converted whole as well.
    with pytest.raises(ValueError, match="too large"):
        lwo_weight.blend(np.zeros((1, 3)), np.zeros(1), np.broadcast_to(np.float32(0), (2**40, 3)))
