#!/bin/sh
# The Windows tool under wine, interrupted with Ctrl-C (wine hands SIGINT to the console's handler
# as Ctrl-C) while `transfer --in-place` evaluates with the module loaded, and while its output is
# complete in a temporary: the temporary goes, the target is as it was, and the run exits 130 with
# one line. The process ends at once, so its private copy of the module is removed by a program it
# starts, once it has ended: wine's temporary folder holds no copy the run made soon after (the
# test runs alone).
#   interrupted_windows.sh FOLDER EXAMPLES WINE TOOL... (the tool after its emulator)
set -u
folder=$1 examples=$2 wine=$3
shift 3
rm -rf "$folder"
mkdir -p "$folder"
cd "$folder" || exit 1
cp "$examples/plane.lwo" p.lwo
cp "$examples/sphere.lwo" s.lwo
touch err.txt
fail() {
  echo "$1" >&2
  cat err.txt >&2
  exit 1
}

export WINEDEBUG=-all
temporary=$("$wine" winepath -u "$("$wine" cmd /c echo %TEMP% | tr -d '\r')" 2>/dev/null)
[ -d "$temporary" ] || fail "cannot find wine's temporary folder"
copies() { ls -A "$temporary" | grep '^lwo_weight\.' | sort; }

# interrupt TOOL...: the run paused at $point, then Ctrl-C; it must say it was $doing.
interrupt() {
  copies > copies_before.txt
  # The tool waits at the pause for a line on its standard input, which the sleep holds open.
  ( sleep 120 & echo $! > sleep.pid; wait ) | LWO_WEIGHT_TEST_PAUSE=$point "$@" transfer p.lwo --to s.lwo \
    --name R --in-place > out.txt 2> err.txt &
  tool=$!
  tries=0
  until grep -q "paused at $point" err.txt; do
    tries=$((tries + 1))
    [ $tries -gt 600 ] && fail "the run did not reach its pause at $point"
    sleep 0.1
  done
  if [ "$point" = staged ]; then
    ls -a | grep -q '^\.s\.lwo\.lwo-weight-......\.tmp$' || fail "no temporary while paused: $(ls -a)"
  fi
  copies | comm -13 copies_before.txt - > copies_made.txt
  kill -INT $tool
  # The pipeline ends with the sleep, once the run has said it was interrupted.
  tries=0
  until grep -q "interrupted" err.txt; do
    tries=$((tries + 1))
    [ $tries -gt 600 ] && break
    sleep 0.1
  done
  kill "$(cat sleep.pid)" 2>/dev/null
  wait $tool
  status=$?
  [ $status -eq 130 ] || fail "at $point: exit status $status, expected 130"
  grep -q "^lwo-weight: interrupted by Ctrl-C while $doing; no file was changed" err.txt ||
    fail "at $point: not the line of an interruption while $doing"
  ls -a | grep -q 'lwo-weight-' && fail "at $point: a temporary is left: $(ls -a)"
  cmp -s s.lwo "$examples/sphere.lwo" || fail "at $point: s.lwo changed"
  tries=0
  until [ -z "$(copies | comm -12 copies_made.txt -)" ]; do
    tries=$((tries + 1))
    [ $tries -gt 300 ] && fail "at $point: the module's copy is left: $(copies | comm -12 copies_made.txt -)"
    sleep 0.1
  done
}

# The module is loaded while the run evaluates: its copy is in the temporary folder then.
point=evaluating doing="evaluating the weights"
interrupt "$@"
[ -s copies_made.txt ] || fail "no copy of the module in $temporary while the run evaluated"
point=staged doing="writing the outputs"
interrupt "$@"
exit 0
