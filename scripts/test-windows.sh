#!/usr/bin/env bash
# Builds the module DLL lwo_weight_64bit.tvx and the whole test suite for 64-bit Windows with
# MinGW-w64 and runs the tests under wine. Installs MinGW-w64 and wine where they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh windows

jobs=$(nproc)
echo "== MinGW-w64 (tests under wine) =="
cmake --preset windows -DLWO_WERROR=ON >/dev/null
cmake --build --preset windows -j "$jobs"

# The first start of wine creates its prefix (~/.wine), which takes a while and talks a lot, and
# the first start of a wine session brings up wine's own services: do both here, quietly, right
# before the tests (wineserver stays up a few seconds), so that no test pays for them.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; } || command -v wine)
"$wine" wineboot -i >/dev/null 2>&1
echo "Windows set-up, build and wine start: $SECONDS s"

ctest --preset windows -j "$jobs" --timeout 600
