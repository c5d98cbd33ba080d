#!/bin/sh
# A program that cmake/wine-run starts runs without address-space randomization, and its heap
# (brk) starts right after wine's loader, at the end of the loader's last mapping: never at
# 0x7ffe0000, where wine must map Windows' shared user data. Read from /proc while the program
# (cmd.exe waiting on ping, a few seconds) runs.
#   wine_layout.sh WINE_RUN PREFIX
set -eu
wine_run=$1
prefix=$2
"$wine_run" "$prefix" cmd.exe /c ping -n 4 127.0.0.1 </dev/null >/dev/null 2>&1 &
runner=$!
trap 'kill "$runner" 2>/dev/null || true' EXIT
# wine-run's child execs into wine's loader: the process whose maps hold wine64 and ping's view.
pid=""
for _ in $(seq 100); do
  for child in $(pgrep -P "$runner" || true); do
    if grep -q '/wine64$' "/proc/$child/maps" 2>/dev/null; then
      pid=$child
    fi
  done
  [ -z "$pid" ] || break
  sleep 0.05
done
[ -n "$pid" ] || { echo "no wine process under wine-run ($runner)" >&2; exit 1; }
sleep 0.5
personality=$(cat "/proc/$pid/personality")
maps=/proc/$pid/maps
loader_end=$(awk '/\/wine64$/ { end = $1; sub(/.*-/, "", end) } END { print end }' "$maps")
heap_start=$(awk '/\[heap\]$/ { start = $1; sub(/-.*/, "", start); print start; exit }' "$maps")
wait "$runner" || { echo "wine-run ended with status $?" >&2; exit 1; }
trap - EXIT
failed=0
# ADDR_NO_RANDOMIZE is 0x0040000.
if [ $((0x$personality & 0x0040000)) -eq 0 ]; then
  echo "personality $personality: address-space randomization is on" >&2
  failed=1
fi
if [ "$heap_start" != "$loader_end" ]; then
  echo "heap at ${heap_start:-none}, not right after the loader (${loader_end:-none})" >&2
  failed=1
fi
exit "$failed"
