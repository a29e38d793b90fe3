"""What the lwo_weight tests share: a small LWO2 writer for fixtures, the built lwo-weight tool and
the bundled examples."""
import math
import os
import struct
import subprocess

import numpy as np
import pytest

EXAMPLES = os.environ.get("LWO_EXAMPLES", os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
TOOL = os.environ.get("LWO_WEIGHT_TOOL", "")


def example(name):
    return os.path.join(EXAMPLES, name)


# LWO2, as the format lays it out: big-endian, chunks of ID, U4 size and body.
def chunk(cid, body):
    return cid + struct.pack(">I", len(body)) + body


def s0(name):
    data = name.encode() + b"\0" if isinstance(name, str) else name + b"\0"
    return data + (b"\0" if len(data) % 2 else b"")


def vx(index):
    return struct.pack(">H", index) if index < 0xFF00 else struct.pack(">I", 0xFF000000 | index)


def layr(number=0, name=""):
    return chunk(b"LAYR", struct.pack(">HH3f", number, 0, 0, 0, 0) + s0(name))


def pnts(points):
    return chunk(b"PNTS", b"".join(struct.pack(">3f", *p) for p in points))


def vmap(name, entries, kind=b"WGHT", dimension=1):
    body = kind + struct.pack(">H", dimension) + s0(name)
    for index, values in entries:
        values = values if isinstance(values, (list, tuple)) else [values]
        body += vx(index) + b"".join(struct.pack(">f", v) for v in values)
    return chunk(b"VMAP", body)


def form(*chunks):
    body = b"LWO2" + b"".join(chunks)
    return b"FORM" + struct.pack(">I", len(body)) + body


def grid(n, z=0.0, step=1.0):
    return [(i * step, j * step, z) for i in range(n) for j in range(n)]


@pytest.fixture
def write_file(tmp_path):
    """Writes bytes into a file of the test's own folder and gives its path."""

    def write(name, data):
        path = tmp_path / name
        path.write_bytes(data)
        return str(path)

    return write


def need_tool():
    if not TOOL or not os.path.exists(TOOL):
        pytest.skip("the lwo-weight tool is not built")


def run_tool(*args):
    """The tool's exit status, standard output and standard error."""
    need_tool()
    done = subprocess.run([TOOL, *args], capture_output=True, text=True, errors="surrogateescape")
    return done.returncode, done.stdout, done.stderr


def tool_weights(*args, tmp_path):
    """The weight column of `lwo-weight weights ... --csv`, as float32."""
    csv = tmp_path / "weights.csv"
    status, out, err = run_tool("weights", *args, "--csv", str(csv))
    assert status == 0, err
    rows = np.loadtxt(csv, delimiter=",", skiprows=1, ndmin=2)
    return rows[:, 4].astype(np.float32) if rows.size else np.zeros(0, np.float32)


def tool_error(*args):
    """The one line the tool refuses with, without its "lwo-weight: " prefix."""
    status, out, err = run_tool(*args)
    assert status != 0, out
    assert err.startswith("lwo-weight: "), err
    return err[len("lwo-weight: "):].rstrip("\n")


def literal_blend(spots, values, targets, intensity, smoothness):
    """The straightforward evaluation, with the C library's pow, in spot order, as floats."""
    out = []
    for px, py, pz in targets:
        terms = []
        total = 0.0
        for qx, qy, qz in spots:
            dx, dy, dz = qx - px, qy - py, qz - pz
            term = 1.0 / (math.pow(math.sqrt((dx * dx + dy * dy) + dz * dz), intensity) + smoothness)
            terms.append(term)
            total += term
        r = 1.0 / total
        weight = 0.0
        for term, w in zip(terms, values):
            weight += (term * w) * r
        out.append(weight)
    return np.array(out, dtype=np.float64).astype(np.float32)
