#!/bin/sh
# Runs world-filler until memory runs out and checks how it ends: status 1, and on standard error
# the model's report alone, "... Memory allocation failed", not the runtime's own (emscripten's
# "Aborted(OOM)"), after at least LEAST chunks: the heap grew to the end of what it may.
# Prints the last line of its output: how many chunks the world held.
#   fill_world.sh WORK LEAST COMMAND...
set -u
work=$1 least=$2
shift 2
mkdir -p "$work"
status=0
"$@" >"$work/out" 2>"$work/err" || status=$?
tail -n 1 "$work/out"
# node's report of an exception quotes the line of the program's script it was in: emscripten's
# is one line of some 100 KiB.
cut -c 1-300 "$work/err" | head -n 20
[ "$status" -eq 1 ] || { echo "fill_world.sh: status $status, not 1" >&2; exit 1; }
[ "$(wc -l <"$work/err")" -eq 1 ] && grep -q ': Memory allocation failed$' "$work/err" || {
  echo "fill_world.sh: standard error is not the model's one report" >&2
  exit 1
}
filled=$(sed -n 's/^filled \([0-9]*\) chunks$/\1/p' "$work/out" | tail -n 1)
[ "${filled:-0}" -ge "$least" ] || {
  echo "fill_world.sh: memory ran out after ${filled:-0} chunks, fewer than $least" >&2
  exit 1
}
