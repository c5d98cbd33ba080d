#!/bin/sh
# The Windows development archive of BUILD made again by a second build, which must give the same
# file, byte for byte:
#   reproducible_archive.sh SOURCE BUILD ARCHIVE WORK CMAKE
# The second build is of a copy of SOURCE in WORK (a path with a space in it), so at other
# paths, whose files all carry one time years ago, so at other times; configured by the
# windows-archive preset, as BUILD is, and built. When the archives differ, both are unpacked in
# WORK and the files that differ are named.
set -eu
source=$1 build=$2 archive=$3 work=$4 cmake=$5
check="reproducible archive"
. "$(dirname "$0")/second_build.sh"

copy="$work/the sources"
second_sources "$source" "$copy"
cd "$copy"
run configure "$cmake" --preset windows-archive
run build "$cmake" --build --preset windows-archive --target windows-archive
name=${archive##*/}
again="$copy/build/windows-archive/$name"
[ -f "$again" ] || fail "the second build made no $name"
if ! cmp -s "$archive" "$again"; then
  mkdir -p "$work/first" "$work/second"
  tar -C "$work/first" -xf "$archive"
  tar -C "$work/second" -xf "$again"
  fail "$again differs from $archive; their files differ in: $(diff -rq "$work/first" "$work/second" || true)
their lists (first build <, second >): $(diff "$(tar -tvf "$archive" >"$work/first.list"; echo "$work/first.list")" "$(tar -tvf "$again" >"$work/second.list"; echo "$work/second.list")" | head -20 || true)"
fi
echo "reproducible archive: $name the same, byte for byte, from $again"
rm -rf "$work"
