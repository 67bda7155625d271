# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
"""Prints the table of a bench/run: bench/table.py WORK-DIR N..."""

import glob
import json
import re
import statistics
import sys

TOOLS = ["limit", "report", "gdbus", "busctl", "dbus-send"]


def wall_times(work, n):
    times = {tool: [] for tool in TOOLS}
    for path in sorted(glob.glob(f"{work}/hyperfine-{n}-*.json")):
        with open(path) as f:
            for result in json.load(f)["results"]:
                times[result["command"]].extend(result["times"])
    return times


def peak_rss_kib(work, n, tool):
    values = []
    for path in glob.glob(f"{work}/time-{n}-{tool}-*.txt"):
        with open(path) as f:
            match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read())
        values.append(int(match.group(1)))
    return statistics.median(values)


def run_total(path):
    with open(path) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    return None


def callgrind_totals(work, n, tool):
    return sorted(run_total(path) for path in glob.glob(f"{work}/callgrind-{n}-{tool}-*.out"))


# The median run (bench/run counts instructions so that the runs of a
# program agree to within a few hundred).
def callgrind_total(work, n, tool):
    totals = callgrind_totals(work, n, tool)
    return totals[(len(totals) - 1) // 2] if totals else None


# The median run, and the inclusive counts of the functions that
# callgrind_annotate lists for it.
def median_run(work, n, tool):
    paths = glob.glob(f"{work}/callgrind-{n}-{tool}-*.out")
    runs = sorted((run_total(path), path) for path in paths)
    return runs[(len(runs) - 1) // 2]


def inclusive(out_path):
    counts = {}
    line_re = re.compile(r"^\s*([\d,]+) \([^)]*\)\s+(?:.*):([^:\s]+) \[(.*)\]")
    with open(out_path[: -len(".out")] + ".txt") as f:
        for line in f:
            match = line_re.match(line)
            if match:
                key = (match.group(2), match.group(3).rsplit("/", 1)[-1])
                counts.setdefault(key, int(match.group(1).replace(",", "")))
    return counts


# The dynamic loader's name depends on the CPU (ld-linux-x86-64.so.2,
# ld-linux-aarch64.so.1, ld64.so.1, ...).
LOADER_RE = re.compile(r"^ld(64)?[-.]")


def loader_count(counts, function):
    return next((count for (name, obj), count in counts.items()
                 if name == function and LOADER_RE.match(obj)), 0)


def ms(seconds):
    return f"{seconds * 1000:.1f}" if seconds < 10 else f"{seconds * 1000:.0f}"


def main():
    work, sizes = sys.argv[1], [int(n) for n in sys.argv[2:]]
    print("| N | tool | wall median ms (min-max) | /limit | peak RSS KiB | /limit "
          "| instructions | /limit |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|")
    for n in sizes:
        times = wall_times(work, n)
        limit_wall = statistics.median(times["limit"])
        limit_rss = peak_rss_kib(work, n, "limit")
        limit_ir = callgrind_total(work, n, "limit")
        for tool in TOOLS:
            t = times[tool]
            wall = statistics.median(t)
            rss = peak_rss_kib(work, n, tool)
            ir = callgrind_total(work, n, tool)
            ir_text = f"{ir:,}" if ir else "-"
            ir_ratio = f"{ir / limit_ir:.3f}" if ir and limit_ir else "-"
            print(f"| {n} | {tool} | {ms(wall)} ({ms(min(t))}-{ms(max(t))}) "
                  f"| {wall / limit_wall:.3f} | {rss:,.0f} | {rss / limit_rss:.3f} "
                  f"| {ir_text} | {ir_ratio} |")
    print()
    print("Runs per tool: wall time "
          + ", ".join(f"{len(wall_times(work, n)['limit'])} at N={n}" for n in sizes)
          + " (hyperfine, interleaved in rounds); peak RSS the median of "
          + ", ".join(f"{len(glob.glob(f'{work}/time-{n}-limit-*.txt'))} at N={n}" for n in sizes)
          + "; instructions the median of three runs for limit and report, of one run"
          " for the others.")
    for n in sizes:
        limit_runs = callgrind_totals(work, n, "limit")
        report_runs = callgrind_totals(work, n, "report")
        if limit_runs and report_runs:
            print()
            print(f"Instructions at N={n}, all runs: limit "
                  + ", ".join(f"{t:,}" for t in limit_runs) + "; report "
                  + ", ".join(f"{t:,}" for t in report_runs))

    small = [n for n in sizes if callgrind_total(work, n, "limit")]
    if not small:
        return
    n = small[0]
    print()
    print(f"Where the instructions go at N={n} (inclusive counts, the median run):")
    print()
    print("| program | total | main | GDBus worker thread | before and after main "
          "| of it, loading and relocating (_dl_start) | constructors (_dl_init) |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for tool, binary in (("limit", "view-area-bench-limit"), ("report", "view-area-report")):
        total, path = median_run(work, n, tool)
        counts = inclusive(path)
        main_ir = counts.get(("main", binary), 0)
        worker = counts.get(("start_thread", "libc.so.6"), 0)
        dl_start = loader_count(counts, "_dl_start")
        dl_init = loader_count(counts, "_dl_init")
        print(f"| {tool} | {total:,} | {main_ir:,} | {worker:,} | {total - main_ir - worker:,} "
              f"| {dl_start:,} | {dl_init:,} |")
    for tool in ("limit", "report"):
        with open(f"{work}/ldd-{tool}.txt") as f:
            libs = [line.split()[0] for line in f if line.strip()]
        print()
        print(f"{tool} loads {len(libs)} objects: {' '.join(libs)}")


main()
