#!/usr/bin/env bash
# Builds the module and the lwo-weight tool, then runs the tool on the bundled examples: lists a
# file's layers and weight maps, and evaluates one map onto a second object, writing a picture,
# and says where the picture is.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLWO_WERROR=ON -DLWO_TESTS=OFF -DLWO_BENCH=OFF >/dev/null
cmake --build build/demo -j "$(nproc)" >/dev/null
tool=build/demo/tools/lwo-weight
set -x
"$tool" module
"$tool" info examples/plane.lwo
"$tool" info examples/hull.lwo
"$tool" weights examples/plane.lwo --layer 0 --map 0 --emit-from examples/plane.lwo:0 \
        --target examples/sphere.lwo --smoothness 0.01 --png build/demo/sphere_weights.png
{ set +x; } 2>/dev/null
echo
echo "The picture of the weights on the sphere: $PWD/build/demo/sphere_weights.png"
