#!/bin/sh
# Builds block-bench with the release preset and runs it RUNS times (5 by default) for each
# global heap: the C library's, and, where installed, mimalloc and jemalloc through LD_PRELOAD
# (Debian's libmimalloc2.0 and libjemalloc2; for comparison only). The runs alternate, pinned
# to CPUS (taskset, 8 cores by default: 6-13): the memory benchmarks once in a process, the
# timed ones repeated REPS times (3 by default) in random order in another, and larson's churn
# (5 rounds of the pool and the heap in turn) in a third. blocks_summary.py then prints each
# row's median per block and its median ratio to the floor of the same repetition, the stores
# at every size, and the churn's throughput, with the load before each run.
set -eu
cd "$(dirname "$0")/.."
runs=${1:-5}
cpus=${CPUS:-6-13}
cmake --preset release >/dev/null
cmake --build --preset release --target block-bench >/dev/null
out=build/release/bench/blocks-runs
rm -rf "$out"
mkdir -p "$out"
libdir=/usr/lib/$(gcc -print-multiarch)
for i in $(seq "$runs"); do
  for heap in glibc mimalloc jemalloc; do
    case $heap in
      glibc) preload= ;;
      mimalloc) preload=$libdir/libmimalloc.so.2 ;;
      jemalloc) preload=$libdir/libjemalloc.so.2 ;;
    esac
    if [ -n "$preload" ] && [ ! -e "$preload" ]; then
      continue
    fi
    uptime >"$out/$heap.$i.load"
    # Memory once in a process of its own: a repetition would find the memory of the last.
    LD_PRELOAD=$preload taskset -c "$cpus" build/release/bench/block-bench \
      --benchmark_filter='BM_(BytesPerBlock|FillEmpty)' --benchmark_format=json \
      >"$out/$heap.$i.memory.json"
    LD_PRELOAD=$preload taskset -c "$cpus" build/release/bench/block-bench \
      --benchmark_filter='BM_(Store|Replace|Free)' --benchmark_min_time=0.1 \
      --benchmark_repetitions="${REPS:-3}" --benchmark_enable_random_interleaving=true \
      --benchmark_format=json >"$out/$heap.$i.time.json"
    LD_PRELOAD=$preload taskset -c "$cpus" build/release/bench/block-bench \
      --benchmark_filter='BM_Larson' --benchmark_format=json >"$out/$heap.$i.larson.json"
  done
done
exec python3 bench/blocks_summary.py "$out"
