#!/bin/sh
# Runs a command as on a machine that lacks some files:
#   without.sh SCRATCH PATH... -- COMMAND [ARGUMENT...]
# In a mount namespace of its own (unshare -m, as root), each directory that holds one of the
# PATHs gets an overlay of itself whose upper layer, on a tmpfs mounted on SCRATCH, has a
# whiteout for each of them: for the command the names do not exist at all (ls, find_program,
# find_package and the compiler's include search find nothing), and the rest of each directory
# is as it was. Nothing outside the namespace changes; SCRATCH stays an empty directory.
set -eu

if [ "${1:-}" != inside ]; then
  exec unshare --mount --propagation private sh "$0" inside "$@"
fi
shift
scratch=$1
shift
mkdir -p "$scratch"
mount -t tmpfs without "$scratch"

# One upper layer per directory, named after it; the whiteouts go in before it is mounted.
layers=""
while [ "$1" != -- ]; do
  path=$1
  shift
  directory=$(dirname "$path")
  layer=$scratch/$(echo "$directory" | tr / %)
  if [ ! -d "$layer" ]; then
    mkdir "$layer" "$layer.work"
    layers="$layers $directory"
  fi
  mknod "$layer/$(basename "$path")" c 0 0
done
shift

# The shallower directories first, so that an overlay on a deeper one sees the shallower one's.
for directory in $(for d in $layers; do echo "$(echo "$d" | tr -cd / | wc -c) $d"; done |
  sort -n | cut -d' ' -f2); do
  layer=$scratch/$(echo "$directory" | tr / %)
  mount -t overlay without -o "lowerdir=$directory,upperdir=$layer,workdir=$layer.work" \
    "$directory"
done
exec "$@"
