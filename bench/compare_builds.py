#!/usr/bin/env python3
"""Whole-process runs of several quen2wav builds on one input, side by side.

    python3 bench/compare_builds.py [--rounds N] [--floor PATH] INPUT.quen QUEN2WAV...

INPUT is a stream such as those `quen_bench --write-workloads DIR` writes
(tone, computed, hour, second); QUEN2WAV are the builds' converters.

Each round runs every build once and the floor (quen_floor writing as many
bytes as the first build's output) once, in a shuffled order, so that a
machine whose speed drifts slows all of them alike. It checks that every
build writes the same bytes, then prints per build the medians of wall and
CPU time, their ratios to the floor's, and the ratios of its median wall and
CPU times to the first build's, each with a 95 % bootstrap interval over the
rounds (a round's runs drawn together, as they share its moment). Last, the
floor's own times against the first build's: as every build writes the same
bytes, no build's ratio to the first can go below them in that run.
"""
import argparse
import os
import random
import statistics
import sys
import tempfile
import time

from bootstrap import median_ratio_interval


def run(argv):
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ)
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        sys.exit(f"{argv[0]} failed")
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime


def remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=31)
    parser.add_argument("--floor", default="build-perf/bench/quen_floor")
    parser.add_argument("input")
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="quen-compare.", dir=".")
    out = os.path.join(folder, "out.wav")
    reference = None
    for build in args.builds:
        remove(out)
        run([build, "-q", "-o", out, args.input])
        with open(out, "rb") as produced:
            data = produced.read()
        if reference is not None and data != reference:
            sys.exit(f"{build} writes other bytes than {args.builds[0]}")
        reference = data
    size = str(len(reference))

    names = ["floor"] + args.builds
    wall = {name: [] for name in names}
    cpu = {name: [] for name in names}
    for _ in range(args.rounds):
        order = names[:]
        random.shuffle(order)
        for name in order:
            remove(out)
            argv = [args.floor, out, size] if name == "floor" else [name, "-q", "-o", out, args.input]
            w, c = run(argv)
            wall[name].append(w)
            cpu[name].append(c)
    remove(out)
    os.rmdir(folder)

    floor_wall = statistics.median(wall["floor"])
    floor_cpu = statistics.median(cpu["floor"])
    print(f"{args.input}, {args.rounds} rounds: floor wall {floor_wall * 1e3:.2f} ms, cpu {floor_cpu * 1e3:.2f} ms")
    first = args.builds[0]
    for build in args.builds:
        w = statistics.median(wall[build])
        c = statistics.median(cpu[build])
        low, high = median_ratio_interval(wall[build], wall[first])
        cpu_low, cpu_high = median_ratio_interval(cpu[build], cpu[first])
        print(f"  {build}: wall {w * 1e3:.2f} ms = {w / floor_wall:.3f} of floor, "
              f"cpu {c * 1e3:.2f} ms = {c / floor_cpu:.3f}; "
              f"wall / first {w / statistics.median(wall[first]):.3f} [{low:.3f}, {high:.3f}], "
              f"cpu / first {c / statistics.median(cpu[first]):.3f} [{cpu_low:.3f}, {cpu_high:.3f}]")
    low, high = median_ratio_interval(wall["floor"], wall[first])
    cpu_low, cpu_high = median_ratio_interval(cpu["floor"], cpu[first])
    print(f"  floor / first: wall {floor_wall / statistics.median(wall[first]):.3f} [{low:.3f}, {high:.3f}], "
          f"cpu {floor_cpu / statistics.median(cpu[first]):.3f} [{cpu_low:.3f}, {cpu_high:.3f}]")


if __name__ == "__main__":
    main()
