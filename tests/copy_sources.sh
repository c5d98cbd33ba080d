#!/bin/sh
# A copy of the source tree SOURCE in COPY, without its build trees and its repository, every file
# of it carrying one time years ago: the sources of a second build, at other paths and times, for
# the tests that compare its output with the first build's:
#   copy_sources.sh SOURCE COPY
set -eu
source=$1 copy=$2
mkdir -p "$copy"
(cd "$source" && tar --exclude=./build --exclude=./.git -cf - .) | (cd "$copy" && tar -xf -)
find "$copy" -exec touch -h -d '2001-02-03 04:05:06' {} +
