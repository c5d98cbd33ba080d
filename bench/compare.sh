#!/bin/sh
# Builds chunk-test and the floor program with the release preset, then times them side by side
# (see compare.cpp). Extra arguments: the number of runs of each, 41 by default.
set -eu
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release
exec ./build/release/bench/compare-floor ./build/release/chunk-test ./build/release/bench/floor "$@"
