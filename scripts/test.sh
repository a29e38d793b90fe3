#!/usr/bin/env bash
# Builds everything with g++ and clang++ (warnings are errors) and runs the whole test suite, then
# runs it again in an AddressSanitizer + UndefinedBehaviorSanitizer build with leak detection, and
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

echo "== g++ with AddressSanitizer and UndefinedBehaviorSanitizer =="
dir=build/ci-sanitize
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
      -DLWO_WERROR=ON -DLWO_SANITIZE=ON -DLWO_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600

bash scripts/test-windows.sh
