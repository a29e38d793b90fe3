#!/usr/bin/env bash
# Builds the module and the lwo-weight tool, then runs the tool on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DLWO_TESTS=OFF -DLWO_BENCH=OFF >/dev/null
cmake --build build/demo -j "$(nproc)" >/dev/null
./build/demo/tools/lwo-weight module
