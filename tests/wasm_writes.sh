#!/bin/sh
# chunk-test under node writes its whole run to a file in one write, as natively: it asks node
# whether standard output is a terminal, and emscripten's own isatty would say yes to any
# standard stream (the program would then write a line at a time). strace follows node and its
# threads; the program's writes are those to descriptor 1.
#   wasm_writes.sh STRACE NODE PROGRAM WORK
set -eu
strace=$1 node=$2 program=$3 work=$4
mkdir -p "$work"
printf '2\n' >"$work/input"
"$strace" -f -qq -e trace=write -o "$work/trace" "$node" "$program" <"$work/input" >"$work/out"
writes=$(grep -c 'write(1, ' "$work/trace" || true)
bytes=$(wc -c <"$work/out")
echo "wasm_writes.sh: $writes write(s) to standard output, $bytes bytes"
[ "$bytes" -eq 2851 ] || { echo "wasm_writes.sh: $bytes bytes, not the run's 2851" >&2; exit 1; }
[ "$writes" -eq 1 ] || {
  echo "wasm_writes.sh: the run took $writes writes, not one: it wrote as to a terminal" >&2
  exit 1
}
