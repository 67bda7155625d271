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


def callgrind_total(work, n, tool):
    try:
        with open(f"{work}/callgrind-{n}-{tool}.out") as f:
            for line in f:
                if line.startswith(("summary:", "totals:")):
                    return int(line.split()[1])
    except FileNotFoundError:
        pass
    return None


# Inclusive counts of the functions that callgrind_annotate lists.
def inclusive(work, n, tool):
    counts = {}
    line_re = re.compile(r"^\s*([\d,]+) \([^)]*\)\s+(?:.*):([^:\s]+) \[(.*)\]")
    with open(f"{work}/callgrind-{n}-{tool}.txt") as f:
        for line in f:
            match = line_re.match(line)
            if match:
                key = (match.group(2), match.group(3).rsplit("/", 1)[-1])
                counts.setdefault(key, int(match.group(1).replace(",", "")))
    return counts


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
    print(f"wall: {sum(len(v) for v in wall_times(work, sizes[0]).values()) // len(TOOLS)} "
          f"runs per tool at N={sizes[0]}, interleaved in rounds")

    small = [n for n in sizes if callgrind_total(work, n, "limit")]
    if not small:
        return
    n = small[0]
    print()
    print(f"Where the instructions go at N={n} (inclusive counts):")
    print()
    print("| program | total | main | GDBus worker thread | before and after main "
          "| of it, loading and relocating (_dl_start) | constructors (_dl_init) |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for tool, binary in (("limit", "view-area-bench-limit"), ("report", "view-area-report")):
        counts = inclusive(work, n, tool)
        total = callgrind_total(work, n, tool)
        main_ir = counts.get(("main", binary), 0)
        worker = counts.get(("start_thread", "libc.so.6"), 0)
        dl_start = counts.get(("_dl_start", "ld-linux-x86-64.so.2"), 0)
        dl_init = counts.get(("_dl_init", "ld-linux-x86-64.so.2"), 0)
        print(f"| {tool} | {total:,} | {main_ir:,} | {worker:,} | {total - main_ir - worker:,} "
              f"| {dl_start:,} | {dl_init:,} |")
    for tool in ("limit", "report"):
        with open(f"{work}/ldd-{tool}.txt") as f:
            libs = [line.split()[0] for line in f if line.strip()]
        print()
        print(f"{tool} loads {len(libs)} objects: {' '.join(libs)}")


main()
