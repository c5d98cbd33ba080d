"""Medians of block-bench runs (see blocks.sh): per block, and over the floor of the same run."""
import json
import pathlib
import re
import statistics
import sys

BLOCKS = 65536  # per thread and iteration, unless the row names its chunks
CHUNK = 4096  # blocks
SOURCES = {"0": "floor", "1": "pool", "2": "heap"}

# A run: one repetition of every benchmark, in one process (the repetitions of a process are
# interleaved at random, so each has the same share of the machine's changing load).
runs = {}
for path in sorted(pathlib.Path(sys.argv[1]).glob("*.json")):
    heap = path.name.split(".")[0]
    repetitions = {}
    for b in json.loads(path.read_text())["benchmarks"]:
        if b.get("run_type", "iteration") == "iteration":
            repetitions.setdefault(b.get("repetition_index", 0), []).append(b)
    runs.setdefault(heap, []).extend(repetitions.values())

loads = sorted(p.read_text().split("load average:")[1].strip()
               for p in pathlib.Path(sys.argv[1]).glob("*.load"))
print(f"load averages (1, 5, 15 min) before the runs: {loads[0]} to {loads[-1]}")

together = {}
at_scale = {}
larson = {}
for heap, benches in runs.items():
    print(f"\n## global heap: {heap} ({len(benches)} runs)")
    rows = {}
    for bench in benches:
        per_run = {}
        for b in bench:
            side = re.match(r"BM_StoreSideBySide/threads:(\d+)", b["run_name"])
            if side:
                for key in ("floor_ns", "pool_ns", "heap_ns", "pool_over_floor",
                            "heap_over_floor"):
                    together.setdefault((heap, side.group(1), key), []).append(b[key])
                continue
            scale = re.match(r"BM_StoreAtScale/chunks:(\d+)/threads:(\d+)", b["run_name"])
            if scale:
                for key in ("floor_ns", "pool_ns", "pool_over_floor"):
                    at_scale.setdefault((heap, int(scale.group(2)), int(scale.group(1)), key),
                                        []).append(b[key])
                continue
            churn = re.match(r"BM_Larson/threads:(\d+)", b["run_name"])
            if churn:
                for key in ("pool_mops", "heap_mops", "pool_over_heap"):
                    larson.setdefault((heap, int(churn.group(1)), key), []).append(b[key])
                continue
            m = re.match(r"BM_(\w+)/source:(\d)(?:/chunks:(\d+))?(?:/iterations:\d+)?"
                         r"(?:/threads:(\d+))?", b["run_name"])
            op, source, chunks, threads = m.group(1), SOURCES[m.group(2)], m.group(3), m.group(4)
            blocks = BLOCKS
            if chunks:
                op, blocks = f"{op} {chunks} chunks", int(chunks) * CHUNK
            if threads:
                value = b["cpu_time"] * 1000 / blocks  # ns per block, per thread
            else:
                value = b.get("bytes_per_block", b.get("round12_over_round2"))
            per_run[(op, threads, source)] = value
        for (op, threads, source), value in per_run.items():
            floor = per_run[(op, threads, "floor")]
            rows.setdefault((op, threads, source), []).append((value, value / floor))
    for (op, threads, source), values in sorted(rows.items(),
                                                key=lambda r: (r[0][0], r[0][1] or "", r[0][2])):
        median = statistics.median(v for v, _ in values)
        ratio = statistics.median(r for _, r in values)
        low = min(r for _, r in values)
        high = max(r for _, r in values)
        if threads:
            print(f"{op:28} {threads} thread(s)  {source:6} {median:8.2f} ns"
                  f"  x{ratio:.2f} of the floor ({low:.2f} to {high:.2f})")
        else:  # bytes per block, or a ratio of memory: the values themselves
            low = min(v for v, _ in values)
            high = max(v for v, _ in values)
            print(f"{op:28} once         {source:6} {median:8.2f}    ({low:.2f} to {high:.2f})")

print("\n## the three stores in turn in each iteration (BM_StoreSideBySide): medians")
for (heap, threads, key), values in sorted(together.items()):
    print(f"{heap:9} {threads} thread(s)  {key:16} {statistics.median(values):8.2f}"
          f"  ({min(values):.2f} to {max(values):.2f}, {len(values)} runs)")

print("\n## the store at every size, floor and pool in turn (BM_StoreAtScale): medians")
for (heap, threads, chunks, key), values in sorted(at_scale.items()):
    print(f"{heap:9} {threads} thread(s) {chunks:4} chunks  {key:16} {statistics.median(values):8.2f}"
          f"  ({min(values):.2f} to {max(values):.2f}, {len(values)} runs)")

print("\n## larson's churn (BM_Larson): millions of replacements a CPU second, medians of runs")
for (heap, threads, key), values in sorted(larson.items()):
    print(f"{heap:9} {threads} threads  {key:16} {statistics.median(values):8.2f}"
          f"  ({min(values):.2f} to {max(values):.2f}, {len(values)} runs)")
