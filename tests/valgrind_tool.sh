#!/bin/sh
# Runs PROGRAM under valgrind's TOOL, in a scratch directory for the tool's own output files, and
# checks that it prints EXPECTED and ends with status 0; the tools that check the program's
# memory or threads end it with 99 on any finding of theirs.
#   valgrind_tool.sh VALGRIND TOOL PROGRAM EXPECTED
set -u
valgrind=$1 tool=$2 program=$3 expected=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
out=$(cd "$scratch" && "$valgrind" --quiet --tool="$tool" --error-exitcode=99 "$program") ||
  status=$?
if [ "$status" -ne 0 ] || [ "$out" != "$expected" ]; then
  echo "valgrind --tool=$tool: status $status, printed '$out', expected status 0 and '$expected'" >&2
  exit 1
fi
echo "valgrind --tool=$tool: $out"
