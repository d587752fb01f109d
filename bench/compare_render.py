#!/usr/bin/env python3
"""The renderer alone, in memory, of several builds side by side, on one processor.

    python3 bench/compare_render.py [--rounds N] [--processor P] [--helpers]
                                    WORKLOAD QUEN_BENCH...

WORKLOAD is a name that `quen_bench --render` knows (varied, computed, tone,
mixed); QUEN_BENCH are the builds' benchmarks. Each round runs every build's
`quen_bench --render WORKLOAD --runs 3` once, in a shuffled order, all kept on
processor P (default 0; with --helpers on P and the next processor, and the
figure taken is the one with that one helper). On this project's virtual
machine one processor renders up to twice as fast as another, and each moves
within minutes, so builds are compared on the same processor in the same
round: it prints per build the median CPU time and the median of its
per-round ratios to the first build's, with a 95 % bootstrap interval over
the rounds.
"""
import argparse
import os
import random
import re
import statistics
import subprocess
import sys


def cpu_ms(bench, workload, processors, helpers):
    out = subprocess.run(["taskset", "-c", processors, bench, "--render", workload, "--runs", "3"],
                         capture_output=True, text=True, check=True).stdout
    found = re.search(rf"\b{helpers} helpers: wall\s+[\d.]+ ms\s+cpu\s+([\d.]+) ms", out)
    if found is None:
        sys.exit(f"{bench} printed no figure for {helpers} helpers of {workload}:\n{out}")
    return float(found.group(1))


def median_interval(ratios, draws=2000):
    medians = sorted(statistics.median(random.choice(ratios) for _ in ratios) for _ in range(draws))
    return medians[int(draws * 0.025)], medians[int(draws * 0.975) - 1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--processor", type=int, default=0)
    parser.add_argument("--helpers", action="store_true",
                        help="two processors, the figure with one helper")
    parser.add_argument("workload")
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()

    processors = str(args.processor)
    helpers = 0
    if args.helpers:
        processors = f"{args.processor},{(args.processor + 1) % os.cpu_count()}"
        helpers = 1
    cpu = {build: [] for build in args.builds}
    for _ in range(args.rounds):
        order = args.builds[:]
        random.shuffle(order)
        for build in order:
            cpu[build].append(cpu_ms(build, args.workload, processors, helpers))

    first = cpu[args.builds[0]]
    print(f"{args.workload}, {args.rounds} rounds on processors {processors}, {helpers} helpers:")
    for build in args.builds:
        ratios = [x / y for x, y in zip(cpu[build], first)]
        low, high = median_interval(ratios)
        print(f"  {build}: cpu {statistics.median(cpu[build]):.3f} ms, "
              f"/ first {statistics.median(ratios):.3f} [{low:.3f}, {high:.3f}]")


if __name__ == "__main__":
    main()
