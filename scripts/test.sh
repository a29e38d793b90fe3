#!/usr/bin/env bash
# Builds everything with g++ and clang++ (warnings are errors) and runs the whole test suite, then
# builds the Windows DLL with MinGW-w64 and runs the suite again under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
for compiler in g++ clang++; do
  dir=build/ci-${compiler%++}
  [ "$compiler" = "g++" ] && dir=build/ci-gcc
  echo "== $compiler =="
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$compiler" \
        -DLWO_WERROR=ON >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
done

bash scripts/test-windows.sh
