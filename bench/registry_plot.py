#!/usr/bin/env python3
"""Draws the registry's lookups from registry-bench's JSON output: ns per lookup against the
world's chunks, on a log scale, for find of held and of missing positions and a meshing pass,
the world beside std::unordered_map and the plain open-addressing table.

    registry-bench --benchmark_filter='^(find|meshing)/' --benchmark_repetitions=5 \
        --benchmark_out=registry.json --benchmark_out_format=json
    bench/registry_plot.py registry.json doc/registry-lookups.png

Each point is the median of the repetitions (the aggregate rows where the run made them, else
the median of the runs). Every row that the plot shows must be in the JSON: a missing one is an
error, not a gap. Without matplotlib (Debian's python3-matplotlib, `tools/setup plots`) it exits
with status 77, or 1 when CI=true.
"""

import json
import os
import statistics
import sys

# What each panel shows: its title and the benchmark rows, by name before the size.
PANELS = [
    ("find, held positions", "find/{}/line:0/held:1/n:{}"),
    ("find, missing positions", "find/{}/line:0/held:0/n:{}"),
    ("meshing pass, 4 neighbours a chunk", "meshing/{}/{}"),
]
# The registries, as the rows name them, and as the plot's legend does.
REGISTRIES = [
    ("world", "world::find"),
    ("world_virtual", "world::find through the vtable"),
    ("open_table", "open-addressing table (floor)"),
    ("unordered_map", "std::unordered_map"),
]
SIZES = [1000, 16000, 64000, 256000]
WIDTH_PX, HEIGHT_PX, DPI = 1500, 500, 100


def medians(document):
    """The median ns_per_lookup of every row, in nanoseconds (the JSON gives seconds), by its
    name without the repetition's suffix."""
    runs = {}
    aggregates = {}
    for row in document.get("benchmarks", []):
        if "ns_per_lookup" not in row:
            continue
        name = row.get("run_name", row["name"])
        if row.get("run_type") == "aggregate":
            if row.get("aggregate_name") == "median":
                aggregates[name] = row["ns_per_lookup"] * 1e9
        else:
            runs.setdefault(name, []).append(row["ns_per_lookup"] * 1e9)
    found = {name: statistics.median(values) for name, values in runs.items()}
    found.update(aggregates)
    return found


def main(argv):
    if len(argv) != 3:
        print("usage: registry_plot.py BENCHMARK.json OUT.png", file=sys.stderr)
        return 2
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        if os.environ.get("CI") == "true":
            print("registry_plot.py: matplotlib is missing, and CI=true runs every test",
                  file=sys.stderr)
            return 1
        print("registry_plot.py: skipped: matplotlib is missing (Debian's python3-matplotlib)",
              file=sys.stderr)
        return 77

    with open(argv[1], encoding="utf-8") as f:
        found = medians(json.load(f))
    missing = [pattern.format(registry, n) for _, pattern in PANELS
               for registry, _ in REGISTRIES for n in SIZES
               if pattern.format(registry, n) not in found]
    if missing:
        print("registry_plot.py: rows missing from %s: %s" % (argv[1], ", ".join(missing)),
              file=sys.stderr)
        return 1

    figure, axes = plt.subplots(1, len(PANELS), figsize=(WIDTH_PX / DPI, HEIGHT_PX / DPI),
                                dpi=DPI)
    for ax, (title, pattern) in zip(axes, PANELS):
        for registry, label in REGISTRIES:
            ax.plot(SIZES, [found[pattern.format(registry, n)] for n in SIZES], marker="o",
                    label=label)
        ax.set_xscale("log")
        ax.set_xticks(SIZES)
        ax.set_xticklabels(["1k", "16k", "64k", "256k"])
        ax.set_xlabel("chunks in the world")
        ax.set_title(title)
        ax.set_ylim(bottom=0)
        ax.set_ylabel("ns per lookup")
        ax.grid(True, which="major", alpha=0.3)
    axes[0].legend(loc="upper left", fontsize="small")
    figure.tight_layout()
    # No timestamp or version in the file: the same JSON and matplotlib draw the same bytes.
    figure.savefig(argv[2], dpi=DPI, metadata={"Software": None})
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
