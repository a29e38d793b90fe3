#!/usr/bin/env bash
# Builds everything with g++ and clang++ as Release (-O3, where some warnings show only; warnings
# are errors) and runs the whole test suite, which also makes and checks the package and installs
# the tool into a prefix that it moves, then runs it again in AddressSanitizer +
# UndefinedBehaviorSanitizer builds with leak detection (with the AVX2 loops and with the baseline
# ones), runs the weight tests under ThreadSanitizer, runs each libFuzzer target for a minute
# (LWO_FUZZ_SECONDS), and builds the Windows DLL with MinGW-w64 and runs the suite again under
# wine (with the ZIP and the DLL's version resource).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
# The clang++ build leaves out the blend's AVX-512 copy, so that on processors with AVX-512 its
# AVX2 copy is tested too.
for compiler in g++ clang++; do
  dir=build/ci-${compiler%++}
  no_avx512=OFF
  [ "$compiler" = "g++" ] && dir=build/ci-gcc
  [ "$compiler" = "clang++" ] && no_avx512=ON
  echo "== $compiler (LWO_NO_AVX512=$no_avx512) =="
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$compiler" \
        -DLWO_WERROR=ON -DLWO_NO_AVX512=$no_avx512 >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
done

# The sanitizer builds run the suite twice: with the AVX2 loops this processor takes, and with
# the baseline loops alone (LWO_SCALAR_ONLY), so that the loads of both that reach past a run of
# entries are checked against the end of the reader's buffer.
for scalar in OFF ON; do
  dir=build/ci-sanitize
  [ "$scalar" = ON ] && dir=build/ci-sanitize-scalar
  echo "== g++ with AddressSanitizer and UndefinedBehaviorSanitizer (LWO_SCALAR_ONLY=$scalar) =="
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
        -DLWO_WERROR=ON -DLWO_SANITIZE=ON -DLWO_SCALAR_ONLY=$scalar -DLWO_BENCH=OFF >/dev/null
  cmake --build "$dir" -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
done

# The blend's worker threads under ThreadSanitizer: any report fails the run (exit status 66).
echo "== clang++ with ThreadSanitizer: the weight tests =="
dir=build/ci-tsan
weight_tests=(test_weight_threads test_weight_memo test_weight_tool test_weight_arithmetic test_point_table)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DLWO_WERROR=ON -DLWO_TSAN=ON -DLWO_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target "${weight_tests[@]}"
for test in "${weight_tests[@]}"; do
  if ! TSAN_OPTIONS=halt_on_error=1 "$dir/tests/$test" >"$dir/$test.log" 2>&1; then
    tail -n 60 "$dir/$test.log"
    echo "$test: failed under ThreadSanitizer" >&2
    exit 1
  fi
  echo "$test: $(grep -E '^\[  PASSED' "$dir/$test.log")"
done

echo "== libFuzzer targets (clang++, AddressSanitizer and UndefinedBehaviorSanitizer) =="
dir=build/ci-fuzz
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DLWO_WERROR=ON -DLWO_FUZZ=ON >/dev/null
cmake --build "$dir" -j "$jobs"
# Each target starts from the committed seeds and the corpus it grew in earlier runs here; any
# crash, sanitizer report, leak or input slower than 10 s is a finding and fails the run, with the
# input saved under $dir/findings.
mkdir -p "$dir/findings"
for target in fuzz_lwo_file fuzz_lwo_item fuzz_lwo_transfer; do
  corpus=$dir/corpus/$target
  mkdir -p "$corpus"
  cp fuzz/corpus/$target/* "$corpus/"
  hierarchy=/usr/share/assimp/models/LWO/LWO2/hierarchy.lwo
  [ -f "$hierarchy" ] && cp "$hierarchy" "$corpus/"
  if ! "$dir/fuzz/$target" -dict=fuzz/lwo.dict -max_total_time="${LWO_FUZZ_SECONDS:-60}" -timeout=10 \
         -print_final_stats=1 -artifact_prefix="$dir/findings/$target-" "$corpus" >"$dir/$target.log" 2>&1; then
    tail -n 60 "$dir/$target.log"
    echo "$target: finding saved under $dir/findings" >&2
    exit 1
  fi
  echo "$target: $(grep -m1 'stat::number_of_executed_units' "$dir/$target.log" | awk '{print $2}') runs, no finding"
done

bash scripts/test-windows.sh
