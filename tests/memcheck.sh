#!/bin/sh
# Runs chunk-test (or another PROGRAM, with its ARGUMENTs) under valgrind's memcheck on one input
# and checks its exit status.
# usage: memcheck.sh VALGRIND PROGRAM EXPECTED_STATUS INPUT [ARGUMENT...]
# Memcheck's own findings (invalid reads or writes, uninitialised values, definitely lost
# blocks) end the run with status 99, which no expected status matches.
valgrind=$1 program=$2 expected=$3 input=$4
shift 4
printf '%b' "$input" | "$valgrind" --quiet --tool=memcheck --error-exitcode=99 \
  --leak-check=full --errors-for-leak-kinds=definite --show-leak-kinds=definite \
  "$program" "$@" >/dev/null
status=$?
if [ "$status" -ne "$expected" ]; then
  echo "exit status $status, expected $expected" >&2
  exit 1
fi
