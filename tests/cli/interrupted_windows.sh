#!/bin/sh
# The Windows tool under wine, interrupted with Ctrl-C (wine hands SIGINT to the console's handler
# as Ctrl-C) while `transfer --in-place` has its output complete in a temporary: the temporary goes,
# the target is as it was, and the run exits 130 with one line.
#   interrupted_windows.sh FOLDER EXAMPLES TOOL... (the tool after its emulator)
set -u
folder=$1 examples=$2
shift 2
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

# The tool waits at the pause for a line on its standard input, which the sleep holds open.
( sleep 120 & echo $! > sleep.pid; wait ) | LWO_WEIGHT_TEST_PAUSE=staged "$@" transfer p.lwo --to s.lwo --name R \
  --in-place > out.txt 2> err.txt &
tool=$!
tries=0
until grep -q "paused at staged" err.txt; do
  tries=$((tries + 1))
  [ $tries -gt 600 ] && fail "the run did not reach its pause"
  sleep 0.1
done
ls -a | grep -q '^\.s\.lwo\.lwo-weight-......\.tmp$' || fail "no temporary while paused: $(ls -a)"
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
[ $status -eq 130 ] || fail "exit status $status, expected 130"
grep -q "^lwo-weight: interrupted by Ctrl-C while writing the outputs; no file was changed" err.txt ||
  fail "not the line of an interruption"
ls -a | grep -q 'lwo-weight-' && fail "a temporary is left: $(ls -a)"
cmp -s s.lwo "$examples/sphere.lwo" || fail "s.lwo changed"
exit 0
