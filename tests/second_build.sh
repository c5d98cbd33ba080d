# Sourced by the tests that make again what a build made and compare (reproducible_packages.sh,
# reproducible_archive.sh), after they set `check` (their name in a failure) and `work` (their
# scratch directory, removed and made again by second_sources):
#   fail MESSAGE...            ends the test, naming it
#   run LOG COMMAND...         runs COMMAND with its output in WORK/LOG.log, shown if it fails
#   second_sources SOURCE COPY  a copy of the source tree SOURCE in COPY, inside WORK, without its
#                              build trees and its repository, every file of it carrying one time
#                              years ago: the sources of the second build, at other paths and
#                              other times
fail() {
  echo "$check: $*" >&2
  exit 1
}
run() {
  log=$1
  shift
  "$@" >"$work/$log.log" 2>&1 || fail "$* failed: $(cat "$work/$log.log")"
}
second_sources() {
  rm -rf "$work"
  mkdir -p "$2"
  (cd "$1" && tar --exclude=./build --exclude=./.git -cf - .) | (cd "$2" && tar -xf -)
  find "$2" -exec touch -h -d '2001-02-03 04:05:06' {} +
}
