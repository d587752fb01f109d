#!/usr/bin/env python3
"""quen.decode beside a quen2wav process on the same files, side by side.

    PYTHONPATH=BUILD/python python3 bench/python_decode.py [--rounds N] \\
        --quen2wav BUILD/quen2wav/quen2wav INPUT.quen...

INPUT are streams such as those `quen_bench --write-workloads DIR` writes
(tone and computed hold 3 minutes of audio). Each round runs, in a shuffled
order: quen2wav converting the file into a wave file, quen.decode(path) in
this process, a Python process that imports quen and decodes the file, and
a Python process that only imports numpy and quen (its start-up cost). It
checks that the decoded samples are quen2wav's data chunk, then prints the medians of
the wall times and each one's ratio to quen2wav's with a 95 % bootstrap
interval over the rounds.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import quen
from bootstrap import median_ratio_interval

DECODE = "import quen, sys; quen.decode(sys.argv[1])"
IMPORT = "import numpy, quen"


def timed_process(argv):
    start = time.perf_counter()
    subprocess.run(argv, check=True)
    return time.perf_counter() - start


def timed_decode(path):
    start = time.perf_counter()
    quen.decode(path)
    return time.perf_counter() - start


def bench(path, converter, rounds, folder, rng):
    out = os.path.join(folder, "out.wav")
    subprocess.run([converter, "-q", "-f", "-o", out, path], check=True)
    with open(out, "rb") as wave:
        if quen.decode(path).astype("<i2").tobytes() != wave.read()[44:]:
            sys.exit(f"{path}: quen.decode differs from quen2wav's data chunk")
    runs = {
        "quen2wav process": lambda: timed_process([converter, "-q", "-f", "-o", out, path]),
        "quen.decode in process": lambda: timed_decode(path),
        "python process: import + decode": lambda: timed_process([sys.executable, "-c", DECODE, path]),
        "python process: imports alone": lambda: timed_process([sys.executable, "-c", IMPORT]),
    }
    wall = {name: [] for name in runs}
    for _ in range(rounds):
        order = list(runs)
        rng.shuffle(order)
        for name in order:
            wall[name].append(runs[name]())
    os.unlink(out)

    samples = quen.sample_count(path)
    print(f"{path}: {samples} samples ({samples / 44100:.1f} s of audio), {rounds} rounds")
    base = wall["quen2wav process"]
    for name, values in wall.items():
        w = statistics.median(values)
        low, high = median_ratio_interval(values, base, rng)
        print(f"  {name:34s} wall {w * 1e3:8.2f} ms = {w / statistics.median(base):6.3f} "
              f"of quen2wav [{low:.3f}, {high:.3f}]")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--quen2wav", required=True)
    parser.add_argument("inputs", nargs="+")
    args = parser.parse_args()
    rng = random.Random(1)  # the order of the runs and the bootstrap draws
    folder = tempfile.mkdtemp(prefix="quen-python-bench.", dir=".")
    try:
        for path in args.inputs:
            bench(path, args.quen2wav, args.rounds, folder, rng)
    finally:
        # Whatever a failed round left there goes too, so that its error
        # is the one reported.
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
