#!/usr/bin/env python3
"""How close glides can come to a sine when each half period gets one glide.

An encoder that spends no more segments than the sound has turning points
has one segment for each half period of a steady tone. This computes the
best signal-to-noise ratio such a chain can reach on a sine, with the
glide's own shape: levels alternating +a and -a fitted by least squares,
the sampling phase searched, no truncation (which only lowers it). It also
tries two glides in each half period, every cut, to show what a segment
taken from elsewhere would buy there; and it weighs the one-glide figure
over the benchmark's slow sweep (40 to 400 Hz, exponential, 3 s).

    python3 bench/glide_fit_bound.py

Pure Python; the table rows are 1 - e^(-k/r) rounded to five decimals,
without the few entries of rows 1 to 4 that differ (durations below 24).
"""
import math


def glide(duration):
    """g(k), k = 0 .. duration - 1, of a rising glide from 0 to 1."""
    tau = 0.17 * duration
    if tau < 2.0:
        tau = 1.0
    row = math.ceil(tau)
    if row <= 18:
        factor = lambda k: round(1 - math.exp(-k / row), 5)
    else:
        factor = lambda k: 1 - math.exp(-k / tau)
    first = duration // 2
    return ([0.5 * (1 - factor(k)) for k in range(first, 0, -1)] +
            [0.5 * (1 + factor(k)) for k in range(1, duration - first + 1)])


def solve(matrix, right):
    """Gaussian elimination with partial pivoting, for a few unknowns."""
    n = len(right)
    rows = [list(matrix[i]) + [right[i]] for i in range(n)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(rows[r][c]))
        rows[c], rows[p] = rows[p], rows[c]
        for r in range(n):
            if r != c:
                f = rows[r][c] / rows[c][c]
                for k in range(c, n + 1):
                    rows[r][k] -= f * rows[c][k]
    return [rows[i][n] / rows[i][i] for i in range(n)]


def best_fit_db(half, cuts=(), phases=8):
    """Best SNR of a periodic chain on a sine of half period `half`
    samples: the rising half cut at `cuts`, the falling half alike, each
    level fitted, the sampling phase searched."""
    period = 2 * half
    bounds = [0, *cuts, half, *(half + c for c in cuts), period]
    count = len(bounds) - 1
    best = -math.inf
    for step in range(phases):
        phase = step / phases
        x = [-math.cos(2 * math.pi * (i + phase) / period) for i in range(period)]
        design = []
        for s in range(count):
            g = glide(bounds[s + 1] - bounds[s])
            for gk in g:
                row = [0.0] * count
                row[(s - 1) % count] += 1 - gk
                row[s] += gk
                design.append(row)
        normal = [[sum(r[i] * r[j] for r in design) for j in range(count)] for i in range(count)]
        right = [sum(r[i] * xi for r, xi in zip(design, x)) for i in range(count)]
        levels = solve(normal, right)
        error = sum((xi - sum(a * b for a, b in zip(r, levels))) ** 2 for r, xi in zip(design, x))
        best = max(best, 10 * math.log10(sum(xi * xi for xi in x) / error))
    return best


def main():
    print("one glide per half period on a sine:")
    for half in (20, 32, 53, 56, 64, 71, 74, 89, 92, 110, 150, 220, 300, 551):
        print(f"  half period {half:4d} samples ({44100 / (2 * half):7.1f} Hz): {best_fit_db(half):6.2f} dB")
    print("two glides per half period, the best cut of every position:")
    for half in (53, 110):
        one = best_fit_db(half, phases=4)
        two = max(best_fit_db(half, (cut,), phases=4) for cut in range(1, half))
        print(f"  half period {half:4d}: one glide {one:6.2f} dB, two glides at best {two:6.2f} dB")
    # The sweep, sample by sample: each half period counts with its length.
    cache, error, samples, t = {}, 0.0, 0, 0.0
    while t < 3.0:
        half = round(44100 / (2 * 40 * 10 ** (t / 3)))
        if half not in cache:
            cache[half] = best_fit_db(half, phases=4)
        error += 10 ** (-cache[half] / 10) * half
        samples += half
        t += half / 44100
    print(f"sweep 40-400 Hz, one glide per half period at best: {-10 * math.log10(error / samples):.2f} dB")


if __name__ == "__main__":
    main()
