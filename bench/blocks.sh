#!/bin/sh
# Builds block-bench with the release preset and runs it RUNS times (5 by default) for each
# global heap: the C library's, and, where installed, mimalloc and jemalloc through LD_PRELOAD
# (Debian's libmimalloc2.0 and libjemalloc2; for comparison only). The runs alternate, pinned
# to CPUS (taskset, 8 cores by default: 6-13): the memory benchmarks once in a process, the
# timed ones repeated REPS times (3 by default) in random order in another, and larson's churn
# (5 rounds of the pool and the heap in turn) in a third. blocks_summary.py then prints each
# row's median per block and its median ratio to the floor of the same repetition, the stores
# at every size, and the churn's throughput, with the load before each run.
#
#   bench/blocks.sh --wine [RUNS]
# instead runs block-store-bench (the store beside the floor, ROUNDS rounds a run, 41 by default,
# with 1 thread and with 8) RUNS times (5), alternating, pinned alike: on Linux from the
# release preset, and under wine
# (cmake/wine-run, a prefix of its own in build/windows/bench-wine) from the windows preset,
# which links the static library, and the windows-shared one, with the DLL beside it. Each run's
# lines are printed with the build's name. Wine is not Windows: it runs the same code and
# system calls of its own in place of Windows', so its figures show what the library's code
# costs beside the floor there, not what Windows itself would give.
#
#   bench/blocks.sh --wasm [RUNS]
# runs block-store-bench the same way from the wasm preset under node (WebAssembly, emscripten),
# alternating with the release preset's on Linux.
set -eu
cd "$(dirname "$0")/.."
cpus=${CPUS:-6-13}
if [ "${1:-}" = --wasm ]; then
  runs=${2:-5}
  rounds=${ROUNDS:-41}
  for preset in release wasm; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target block-store-bench >/dev/null
  done
  for i in $(seq "$runs"); do
    echo "run $i: $(uptime)"
    taskset -c "$cpus" build/release/bench/block-store-bench "$rounds" | sed 's/^/  linux: /'
    taskset -c "$cpus" node build/wasm/bench/block-store-bench.js "$rounds" |
      sed 's/^/  wasm, node: /'
  done
  exit 0
fi
if [ "${1:-}" = --wine ]; then
  runs=${2:-5}
  rounds=${ROUNDS:-41}
  for preset in release windows windows-shared; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target block-store-bench >/dev/null
  done
  prefix=$PWD/build/windows/bench-wine
  cmake/wine-run "$prefix" --start-server
  trap 'cmake/wine-run "$prefix" --stop-server >/dev/null' EXIT
  for i in $(seq "$runs"); do
    echo "run $i: $(uptime)"
    taskset -c "$cpus" build/release/bench/block-store-bench "$rounds" | sed 's/^/  linux: /'
    taskset -c "$cpus" cmake/wine-run "$prefix" build/windows/bench/block-store-bench.exe "$rounds" |
      sed 's/^/  windows, static library: /'
    taskset -c "$cpus" cmake/wine-run "$prefix" build/windows-shared/bin/block-store-bench.exe "$rounds" |
      sed 's/^/  windows, DLL: /'
  done
  exit 0
fi
runs=${1:-5}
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
