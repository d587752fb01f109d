#!/usr/bin/env python3
"""How a process keeps its output file busy: one line per run.

    python3 bench/write_lanes.py [--runs N] [--remove PATH] -- COMMAND...

Runs COMMAND N times under `perf record` (tracepoints only: the write
system calls and the process's start and end; needs perf and root) and
prints for each run, in milliseconds from the process's start: its end,
the start of its first large write, the time spent inside large writes
(summed over threads), the time after the first one when no thread was
inside a write (the output waited for samples), and the time after the last
one. Then, per thread, its
large writes and the time inside them. A large write moves at least 4 KiB,
which leaves out headers and messages. --remove deletes PATH before each
run, such as the output file.

Comparing a converter with the floor (quen_floor) shows whether the writes
themselves are slower or the output waits for rendering:

    python3 bench/write_lanes.py --remove out.wav -- build/quen2wav/quen2wav -q -o out.wav in.quen
    python3 bench/write_lanes.py --remove out.wav -- build/bench/quen_floor out.wav SIZE
"""
import argparse
import collections
import os
import subprocess
import sys
import tempfile

LARGE = 4096
EVENTS = ["syscalls:sys_enter_write", "syscalls:sys_exit_write",
          "syscalls:sys_enter_writev", "syscalls:sys_exit_writev",
          "syscalls:sys_enter_pwrite64", "syscalls:sys_exit_pwrite64",
          "sched:sched_process_exec", "sched:sched_process_exit"]


def trace(command, data):
    argv = ["perf", "record", "-q", "-m", "1024", "-o", data]
    for event in EVENTS:
        argv += ["-e", event]
    subprocess.run(argv + ["--"] + command, check=True)
    script = subprocess.run(["perf", "script", "-i", data, "-F", "tid,time,event,trace"],
                            check=True, capture_output=True, text=True)
    return script.stdout.splitlines()


def lanes(lines):
    start = end = None
    inside = {}  # thread -> start of its write
    writes = []  # (start, end) of each large write
    per_thread = collections.defaultdict(lambda: [0, 0.0])
    for line in lines:
        fields = line.split(None, 3)
        if len(fields) < 3:
            continue
        tid, at, event = fields[0], float(fields[1].rstrip(":")) * 1e3, fields[2].rstrip(":")
        rest = fields[3] if len(fields) > 3 else ""
        if event.endswith("sched_process_exec"):
            start = at
        elif event.endswith("sched_process_exit"):
            end = at
        elif "sys_enter_" in event:
            inside[tid] = at
        elif "sys_exit_" in event and tid in inside:
            began = inside.pop(tid)
            moved = int(rest.split()[0], 16) if rest else 0
            if moved >= 1 << 63:  # an error number, negative
                moved = 0
            if moved >= LARGE:
                writes.append((began, at))
                per_thread[tid][0] += 1
                per_thread[tid][1] += at - began
    if start is None or end is None or not writes:
        return None
    writes.sort()
    busy = sum(b - a for a, b in writes)
    # The gaps between the writes, where several threads' writes overlap
    # counted once.
    idle = 0.0
    reach = writes[0][1]
    for began, ended in writes[1:]:
        if began > reach:
            idle += began - reach
        reach = max(reach, ended)
    return start, end, writes[0][0], reach, busy, idle, per_thread


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--remove")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        data = os.path.join(folder, "perf.data")
        for _ in range(args.runs):
            if args.remove and os.path.exists(args.remove):
                os.unlink(args.remove)
            result = lanes(trace(args.command, data))
            if result is None:
                sys.exit("no large write traced")
            start, end, first, last, busy, idle, per_thread = result
            threads = " ".join(f"{tid}:{n}/{ms:.1f}" for tid, (n, ms) in sorted(per_thread.items()))
            print(f"end {end - start:7.2f}  first write {first - start:6.2f}  in writes {busy:7.2f}"
                  f"  output waiting {idle:6.2f}  after the last {end - last:5.2f}  | {threads}")


if __name__ == "__main__":
    main()
