#!/usr/bin/python3
"""The Python module's speed against the C++ it calls, measured in the same run, alternating:

- lwo_weight.blend() at T = S = 10^4 against bench_python_blend (Google Benchmark, blend_floats on
  the same numbers), per call, at Intensity 2 and 1.7;
- lwo_weight.read() of a 1,000,000-point object (one layer, one weight map naming every point)
  against `lwo-weight info` of the same file, the whole run of the tool.

Usage: PYTHONPATH=build/release/python /usr/bin/python3 bench/python_speed.py build/release [rounds]
"""
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np

import lwo_weight


def splitmix_uniform(seed, count, low, high):
    """bench_python_blend's splitmix64 draws, in order."""
    with np.errstate(over="ignore"):
        z = np.uint64(seed) + np.arange(1, count + 1, dtype=np.uint64) * np.uint64(0x9E3779B97F4A7C15)
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        z ^= z >> np.uint64(31)
    return low + (high - low) * ((z >> np.uint64(11)).astype(np.float64) * 2.0**-53)


def blend_inputs(count):
    spots = splitmix_uniform(26, 3 * count, -1, 1).reshape(count, 3)
    # The generator's state runs on: weights and targets are the next draws.
    golden = 0x9E3779B97F4A7C15
    weights = splitmix_uniform((26 + 3 * count * golden) % 2**64, count, 0, 1)
    targets = splitmix_uniform((26 + 4 * count * golden) % 2**64, 3 * count, -1, 1).reshape(count, 3)
    return spots, weights, targets


def cpp_blend(bench, intensity_x10, threads):
    """Seconds per blend_floats call of bench_python_blend: real time on every thread, or the processor
    time of one thread (LWO_WEIGHT_THREADS=1), which another program on the machine disturbs less."""
    environment = dict(os.environ, LWO_WEIGHT_THREADS="1") if threads == 1 else None
    done = subprocess.run([bench, f"--benchmark_filter=BM_BlendAsFromPython/points:10000/"
                                  f"intensity_x10:{intensity_x10}/real_time$", "--benchmark_format=json"],
                          capture_output=True, text=True, check=True, env=environment)
    run = json.loads(done.stdout)["benchmarks"][0]
    return (run["cpu_time"] if threads == 1 else run["real_time"]) / 1e3, run["checksum"]


def python_blend(spots, weights, targets, intensity, threads, calls):
    clock = time.process_time if threads == 1 else time.perf_counter
    start = clock()
    for _ in range(calls):
        floats = lwo_weight.blend(spots, weights, targets, intensity, threads=threads)
    return (clock() - start) / calls, float(floats.astype(np.float64).sum())


def million_point_file(folder):
    """One layer of 1,000,000 points with a weight map naming each, written by the module's writer."""
    count = 1_000_000
    side = 1000
    i = np.arange(count)
    points = np.column_stack([i % side, i // side, np.sin(i * 0.001)]).astype(">f4")
    layr = b"LAYR" + struct.pack(">IHH3f", 18, 0, 0, 0, 0, 0) + b"\0\0"
    pnts = b"PNTS" + struct.pack(">I", 12 * count) + points.tobytes()
    body = b"LWO2" + layr + pnts
    bare = os.path.join(folder, "bare.lwo")
    with open(bare, "wb") as f:
        f.write(b"FORM" + struct.pack(">I", len(body)) + body)
    path = os.path.join(folder, "million.lwo")
    lwo_weight.write_maps(bare, {"Height": (i // side) / side}, out=path)
    return path


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    bench = os.path.join(build, "bench", "bench_python_blend")
    tool = os.path.join(build, "tools", "lwo-weight")
    spots, weights, targets = blend_inputs(10_000)
    for threads in (None, 1):
        for intensity_x10 in (20, 17):
            cpp, py, ratios = [], [], []
            for _ in range(rounds):
                cpp_seconds, cpp_sum = cpp_blend(bench, intensity_x10, threads)
                py_seconds, py_sum = python_blend(spots, weights, targets, intensity_x10 / 10, threads, 3)
                cpp.append(cpp_seconds)
                py.append(py_seconds)
                ratios.append(py_seconds / cpp_seconds)
            same = abs(cpp_sum - py_sum) <= 1e-6 * abs(cpp_sum)
            how = "every thread, real time" if threads is None else "one thread, processor time"
            print(f"blend T = S = 10^4, Intensity {intensity_x10 / 10}, {how}: C++ {statistics.median(cpp) * 1e3:.1f} ms, "
                  f"Python {statistics.median(py) * 1e3:.1f} ms; Python / C++ per round: median "
                  f"{statistics.median(ratios):.3f}, least {min(ratios):.3f} ({rounds} rounds; same floats: "
                  f"{'yes' if same else 'NO'})")
    with tempfile.TemporaryDirectory() as folder:
        path = million_point_file(folder)
        info, read = [], []
        for _ in range(rounds):
            start = time.perf_counter()
            subprocess.run([tool, "info", path], capture_output=True, check=True)
            info.append(time.perf_counter() - start)
            start = time.perf_counter()
            layers = lwo_weight.read(path)
            read.append(time.perf_counter() - start)
        assert layers[0].points.shape == (1_000_000, 3) and len(layers[0].maps["Height"]) == 1_000_000
        print(f"1,000,000 points ({os.path.getsize(path) / 1e6:.1f} MB): lwo-weight info "
              f"{statistics.median(info) * 1e3:.1f} ms, lwo_weight.read {statistics.median(read) * 1e3:.1f} ms, "
              f"ratio {statistics.median(read) / statistics.median(info):.3f} (medians of {rounds})")


if __name__ == "__main__":
    main()
