#!/bin/sh
# The shared wine server that cmake/wine-run --start-server starts, on a prefix of the test's own:
#   wine_linger.sh WINE_RUN PREFIX
# - it lingers: a program that runs and ends leaves it running, the same process, after longer
#   than wineserver's own 3 s of persistence, so that the next program does not start another;
# - --start-server again, with that server still lingering, ends it and starts a new one within
#   a bound, instead of waiting for it to go (up to 10 minutes);
# - --stop-server ends it.
# Standard error of each step goes to a file: the server inherits what it is given.
set -eu
wine_run=$1 prefix=$2
err=$prefix.err
fail() {
  echo "wine server linger: $*" >&2
  [ ! -s "$err" ] || sed 's/^/  /' "$err" >&2
  "$wine_run" "$prefix" --stop-server </dev/null >/dev/null 2>&1 || true
  exit 1
}
# The wine servers of this prefix: processes named wineserver (wineserver64 for 64-bit wine)
# whose environment names it.
servers() {
  for process in /proc/[0-9]*; do
    case $(cat "$process/comm" 2>/dev/null) in wineserver*) ;; *) continue ;; esac
    { tr '\0' '\n' <"$process/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" || continue
    echo "${process#/proc/}"
  done
}
step() {
  timeout 120 "$wine_run" "$prefix" "$@" </dev/null >/dev/null 2>"$err" ||
    fail "wine-run $*: status $? (124: still waiting after 120 s)"
}

step --start-server
first=$(servers)
[ -n "$first" ] || fail "--start-server left no server running"
step cmd.exe /c exit 0
sleep 5
[ "$(servers)" = "$first" ] ||
  fail "the server $first did not outlive a program by 5 s: now '$(servers)'"

step --start-server
second=$(servers)
[ -n "$second" ] && [ "$second" != "$first" ] ||
  fail "--start-server with $first lingering: servers now '$second'"

step --stop-server
[ -z "$(servers)" ] || fail "--stop-server left '$(servers)'"
echo "wine server linger: $first outlived a program, gave way to $second, which stopped"
