#!/usr/bin/env python3
"""Runs every benchmark of a build tree a few times on a fixed set of cores and prints one
table: figure, median, spread, reference, ratio, goal, and whether the goal is met.

The programs come from bench/benchmarks.txt of the build tree (written by CMake). The
figures with a reference or a goal are listed in bench/figures.tsv of the source tree;
every other benchmark gets a row of its time (and its "ratio" counter where it has one).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))

# Programs run a second time in another set-up: name@variant -> (program, filter, wrapper, environment).
# "xcb": the GUI-thread share with a real window on an X server of its own (Xvfb).
VARIANTS = {
    "launcher_bench@xcb": ("launcher_bench", "BM_GuiThreadShare", ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24"],
                           {"QT_QPA_PLATFORM": "xcb"}),
}


def read_programs(build):
    listing = os.path.join(build, "bench", "benchmarks.txt")
    if not os.path.exists(listing):
        sys.exit(f"{listing} is missing: build the target corvane_benchmarks first")
    programs = {}
    with open(listing, encoding="utf-8") as f:
        for line in f:
            name, _, path = line.rstrip("\n").partition("\t")
            if name:
                programs[name] = path
    return programs


def read_figures(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 7:
                sys.exit(f"{path}:{number}: expected 7 tab-separated fields, found {len(fields)}")
            program, benchmark, value, unit, reference, ratio, goal = fields
            rows.append(dict(program=program, benchmark=benchmark, value=value, unit=unit, reference=reference,
                             ratio=ratio, goal=goal))
    return rows


def run_once(name, path, cpus, min_time, log):
    program, bench_filter, wrapper, environment = name, None, [], {}
    if name in VARIANTS:
        program, bench_filter, wrapper, environment = VARIANTS[name]
        path = PROGRAMS[program]
        if wrapper and shutil.which(wrapper[0]) is None:
            return None, f"{wrapper[0]} is missing"
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        out_path = out.name
    command = wrapper + ["taskset", "-c", cpus, path, f"--benchmark_out={out_path}", "--benchmark_out_format=json",
                         f"--benchmark_min_time={min_time}"]
    if bench_filter:
        command.append(f"--benchmark_filter={bench_filter}")
    env = dict(os.environ)
    env.setdefault("CORVANE_BENCH_CORES", str(len(expand_cpus(cpus))))
    env.update(environment)
    started = time.monotonic()
    with open(log, "a", encoding="utf-8") as f:
        f.write(f"\n$ {' '.join(command)}\n")
        f.flush()
        result = subprocess.run(command, stdout=f, stderr=subprocess.STDOUT, env=env, cwd=os.path.dirname(path))
    try:
        with open(out_path, encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError):
        data = None
    finally:
        if os.path.exists(out_path):
            os.unlink(out_path)
    if result.returncode != 0 and not data:
        return None, f"exit {result.returncode} after {time.monotonic() - started:.0f} s"
    return data, None


def expand_cpus(cpus):
    out = []
    for part in cpus.split(","):
        if "-" in part:
            a, b = part.split("-")
            out.extend(range(int(a), int(b) + 1))
        elif part:
            out.append(int(part))
    return out


def value_of(entry, key):
    if entry.get("error_occurred"):
        return None
    if key == "time":
        return entry.get("real_time")
    if key == "cpu_time":
        return entry.get("cpu_time")
    value = entry.get(key)
    return value if isinstance(value, (int, float)) else None


def format_number(value):
    if value is None:
        return "—"
    magnitude = abs(value)
    if magnitude >= 100:
        return f"{value:.0f}"
    if magnitude >= 10:
        return f"{value:.1f}"
    if magnitude >= 0.1:
        return f"{value:.2f}"
    return f"{value:.3g}"


def check_goal(goal, value, ratio):
    """'value<=8', 'ratio<=1.5', 'value>=0.99'; None when there is no goal or no figure."""
    if not goal or goal == "-":
        return None
    for op in ("<=", ">=", "<", ">"):
        if op in goal:
            subject, limit = goal.split(op)
            limit = float(limit)
            figure = value if subject.strip() == "value" else ratio
            if figure is None:
                return None
            return {"<=": figure <= limit, ">=": figure >= limit, "<": figure < limit, ">": figure > limit}[op]
    return None


def goal_text(goal, unit):
    if not goal or goal == "-":
        return ""
    text = goal.replace("value", "").replace("ratio", "ratio ").replace("<=", "≤ ").replace(">=", "≥ ")
    return text.strip() + (f" {unit}" if goal.startswith("value") and unit else "")


def main():
    global PROGRAMS
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build", "bench"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cpus", default=os.environ.get("CORVANE_BENCH_CPUS", "0,1"),
                        help="the cores every program is pinned to (taskset -c)")
    parser.add_argument("--min-time", default="0.5", help="--benchmark_min_time of each program")
    parser.add_argument("--only", default="", help="comma-separated program names to run (default: all)")
    parser.add_argument("--json", help="also write every run's results to this file")
    args = parser.parse_args()

    PROGRAMS = read_programs(args.build)
    figures = read_figures(os.path.join(SOURCE, "bench", "figures.tsv"))
    names = sorted(PROGRAMS) + sorted(VARIANTS)
    if args.only:
        wanted = set(args.only.split(","))
        names = [n for n in names if n in wanted]
    log = os.path.join(args.build, "bench", "benchmarks.log")
    open(log, "w").close()
    print(f"pinned to cores {args.cpus}, {args.runs} runs of each; program output in {log}", flush=True)

    results = {}  # program -> list of runs, each a dict benchmark name -> entry
    failures = {}
    for run in range(args.runs):
        for name in names:
            print(f"run {run + 1}/{args.runs}: {name}", flush=True)
            data, error = run_once(name, PROGRAMS.get(name, ""), args.cpus, args.min_time, log)
            if data is None:
                failures.setdefault(name, []).append(error)
                continue
            entries = {}
            for entry in data.get("benchmarks", []):
                if entry.get("run_type", "iteration") != "iteration":
                    continue
                entries[entry["name"]] = entry
                if entry.get("error_occurred"):
                    failures.setdefault(name, []).append(f"{entry['name']}: {entry.get('error_message', '')}")
            results.setdefault(name, []).append(entries)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(results, f, indent=1)

    def series(program, benchmark, key):
        values = []
        for entries in results.get(program, []):
            entry = entries.get(benchmark)
            v = value_of(entry, key) if entry else None
            if v is not None:
                values.append(v)
        return values

    rows = []
    covered = set()
    for f in figures:
        covered.add((f["program"], f["benchmark"]))
        rows.append(f)
    for program in names:
        seen = []
        for entries in results.get(program, []):
            for benchmark in entries:
                if benchmark not in seen:
                    seen.append(benchmark)
        for benchmark in seen:
            if (program, benchmark) in covered:
                continue
            unit = next((e[benchmark].get("time_unit", "") for e in results[program] if benchmark in e), "")
            has_ratio = any("ratio" in e.get(benchmark, {}) for e in results[program])
            rows.append(dict(program=program, benchmark=benchmark, value="time", unit=unit, reference="",
                             ratio="ratio" if has_ratio else "-", goal="-"))

    header = ["figure", "median", "spread", "reference", "ratio", "goal", "met"]
    table = []
    met_count = missed = 0
    for r in rows:
        values = series(r["program"], r["benchmark"], r["value"])
        ratios = series(r["program"], r["benchmark"], r["ratio"]) if r["ratio"] != "-" else []
        median = statistics.median(values) if values else None
        ratio = statistics.median(ratios) if ratios else None
        spread = f"{format_number(min(values))}–{format_number(max(values))}" if values else "—"
        verdict = check_goal(r["goal"], median, ratio)
        if verdict is True:
            met_count += 1
        elif verdict is False:
            missed += 1
        label = f"{r['program']} {r['benchmark']}" + ("" if r["value"] == "time" else f" {r['value']}")
        unit = r["unit"]
        table.append([label, format_number(median) + (f" {unit}" if unit and median is not None else ""),
                      spread, r["reference"], format_number(ratio) if r["ratio"] != "-" else "",
                      goal_text(r["goal"], unit), "" if verdict is None else ("met" if verdict else "not met")])

    widths = [max(len(header[i]), *(len(t[i]) for t in table)) for i in range(len(header))]
    print()
    print("| " + " | ".join(h.ljust(widths[i]) for i, h in enumerate(header)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for t in table:
        print("| " + " | ".join(c.ljust(widths[i]) for i, c in enumerate(t)) + " |")
    print()
    print(f"goals met: {met_count}, not met: {missed}; median and spread (min–max) of {args.runs} runs "
          f"on cores {args.cpus}")
    for name, errors in failures.items():
        for error in sorted(set(errors)):
            print(f"failed: {name}: {error}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
