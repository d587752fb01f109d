#!/usr/bin/env python3
"""The best chain of glides with one segment per turning point of a sound.

    python3 bench/glide_chain_optimum.py SOUND.wav [--shift W] [--steps Q] [--step F]

SOUND.wav is 16-bit mono at 44 100 Hz. The chain has as many segments as
the plain encoder (one per turning point, as the benchmark counts them), so
as many bytes. Segment i ends within W samples of turning point i (the last
ends on the last sample), and its level is the sample there plus a multiple
-Q..Q of F times the smaller swing beside that turning point. A dynamic
programme over every (end, level) pair finds the chain of least squared
error exactly on that grid, with the glide's own shapes: a glide of the
segment's length, or a falling glide of odd duration one less (which yields
one sample more), each only in its direction. Left out, as in
glide_chain_bound.py: the truncation of samples to whole levels and the
byte map's +-128 between a level and its wave sample.

Growing W, Q and F until the figure stops moving gives the best such a
chain reaches: what an encoder that keeps one segment per turning point can
gain at the plain encoder's bytes.

Needs numpy (Debian's python3-numpy).
"""
import argparse
import math
from functools import lru_cache

import numpy as np

from glide_chain_bound import read_wave, turning_points, weights_on_new_level


@lru_cache(maxsize=None)
def shapes(length):
    """(weights of the new level, direction) for each glide that yields
    `length` samples: 'up' needs a rising glide, 'down' a falling one,
    'any' either."""
    if length < 3:
        return [(weights_on_new_level(length, False), "any")]
    if length % 2 == 1:
        return [(weights_on_new_level(length, False), "up")]
    # Even: a glide of that duration either way, or a falling glide of odd
    # duration one less.
    return [(weights_on_new_level(length, False), "any"),
            (weights_on_new_level(length - 1, True), "down")]


def best_chain_error(x, shift, steps, step):
    n = len(x)
    points = turning_points(x.astype(int).tolist())
    grid = np.arange(-steps, steps + 1)
    # The chain starts before sample 0; its first level is free (a first
    # segment of one sample sets it).
    ends, levels, costs = np.array([-1]), np.array([[x[0]]]), np.array([[0.0]])
    for i, point in enumerate(points):
        last = i == len(points) - 1
        new_ends = np.array([n - 1]) if last else np.arange(point - shift, point + shift + 1)
        new_ends = new_ends[(new_ends > ends.min()) & (new_ends < n)]
        swings = [abs(x[points[j]] - x[point]) for j in (i - 1, i + 1) if 0 <= j < len(points)]
        unit = step * max(min(swings), 1.0)
        new_levels = x[new_ends][:, None] + unit * grid[None, :]
        new_costs = np.full(new_levels.shape, np.inf)
        for a, start in enumerate(ends):
            for c, end in enumerate(new_ends):
                length = end - start
                if length < 1:
                    continue
                y = x[start + 1:end + 1]
                before, after = levels[a][:, None], new_levels[c][None, :]
                for v, direction in shapes(length):
                    u = 1 - v
                    error = (y @ y - 2 * before * (u @ y) - 2 * after * (v @ y) + before * before * (u @ u) +
                             2 * before * after * (u @ v) + after * after * (v @ v))
                    if direction == "up":
                        error = np.where(after >= before, error, np.inf)
                    elif direction == "down":
                        error = np.where(after < before, error, np.inf)
                    total = (costs[a][:, None] + error).min(axis=0)
                    new_costs[c] = np.minimum(new_costs[c], total)
        ends, levels, costs = new_ends, new_levels, new_costs
    return float(costs.min()), len(points)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sound")
    parser.add_argument("--shift", type=int, default=6, help="W: samples a segment end may move (6)")
    parser.add_argument("--steps", type=int, default=12, help="Q: level steps either way (12)")
    parser.add_argument("--step", type=float, default=0.008, help="F: a level step, of the swing (0.008)")
    args = parser.parse_args()
    x = read_wave(args.sound)
    error, segments = best_chain_error(x, args.shift, args.steps, args.step)
    print(f"{args.sound}: {segments} segments, ends within {args.shift} samples, "
          f"levels {args.steps} steps of {args.step} swing either way: best {10 * math.log10((x @ x) / error):.2f} dB")


if __name__ == "__main__":
    main()
