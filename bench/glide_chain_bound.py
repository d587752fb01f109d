#!/usr/bin/env python3
"""An upper bound on the SNR that any chain of K glides reaches on a sound.

    python3 bench/glide_chain_bound.py SOUND.wav [--segments K] [--longest M]

SOUND.wav is 16-bit mono at 44 100 Hz (quen_encoder_bench's sounds: the sox
commands in bench/encoder_bench.cpp). K defaults to the number of segments
of the plain encoder, one per turning point, as the benchmark counts them.

The bound relaxes the encoding problem in two ways, so that no encoder can
do better than it (up to the two effects named below):
- every segment gets its own two levels, instead of sharing each level with
  its neighbour, and either shape a duration allows (a glide of D samples,
  or a falling glide of odd duration D - 1, which yields D samples), rising
  or falling as the least-squares levels come out;
- the best segmentation with K segments is bounded from below by the
  Lagrangian dual: for any price per segment, the least (error + price x
  segments) over all segmentations, less price x K. A dynamic programme
  over every boundary and every length up to M finds that least sum
  exactly; the price is searched for the largest bound.
Left out: the truncation of each sample to a whole level (half a level at
most) and the byte map's +-128 between a level and its wave sample (about
128^2 more mean square error on a glide over many levels).

Needs numpy (Debian's python3-numpy).
"""
import argparse
import math
import wave

import numpy as np

# The glide table: 1 - e^(-k/r) to five decimals, the listed exceptions, and
# 1.0 from each row's closing column on.
END_COLUMN = [0, 11, 22, 28, 46, 50, 50, 56, 63, 69, 76, 87, 101, 119, 132, 154, 166, 178, 192]
EXCEPTIONS = {(1, 2): 0.864665, (1, 4): 0.981684, (1, 5): 0.993262, (1, 7): 0.999088,
              (1, 8): 0.999664, (1, 9): 0.9998765, (1, 10): 0.9999546, (2, 5): 0.91791,
              (2, 13): 0.99849, (2, 18): 0.9999, (2, 19): 0.9999, (2, 20): 1.0,
              (2, 21): 1.0, (3, 27): 1.0, (4, 45): 1.0}


def table_factor(row, column):
    if (row, column) in EXCEPTIONS:
        return EXCEPTIONS[(row, column)]
    if column >= END_COLUMN[row]:
        return 1.0
    return round(1 - math.exp(-column / row), 5)


def factor_fn(duration):
    tau = duration * 0.17
    if tau < 2.0:
        tau = 1.0
    row = math.ceil(tau)
    if row <= 18:
        return lambda j: table_factor(row, j)
    return lambda j: 1 - math.exp(-j / tau)


def weights_on_new_level(duration, falling_odd):
    """The weight of the new level in each sample (that of the previous
    level is one minus it), for a glide of this duration."""
    if duration < 2:
        return np.array([1.0])
    factor = factor_fn(duration)
    first = duration // 2
    second = first + 2 if falling_odd else duration - first
    return np.array([(1 - factor(k)) / 2 for k in range(first, 0, -1)] +
                    [(1 + factor(k)) / 2 for k in range(1, second + 1)])


def correlate(x, kernel):
    """c[s] = sum_k x[s + k] kernel[k] for every start s with the kernel inside x."""
    n = len(x) + len(kernel)
    size = 1 << (n - 1).bit_length()
    spectrum = np.fft.rfft(x, size) * np.conj(np.fft.rfft(kernel, size))
    return np.fft.irfft(spectrum, size)[: len(x) - len(kernel) + 1]


def segment_errors(x, longest):
    """errors[e, m]: the least squared error of one segment of m samples
    ending before sample e, with its own two levels and the better shape."""
    n = len(x)
    squares = np.concatenate([[0.0], np.cumsum(x * x)])
    errors = np.full((n + 1, longest + 1), np.inf, dtype=np.float64)
    for m in range(1, longest + 1):
        if m > n:
            break
        shapes = [weights_on_new_level(m, False)]
        if m >= 4 and m % 2 == 0:
            shapes.append(weights_on_new_level(m - 1, True))
        best = np.full(n - m + 1, np.inf)
        energy = squares[m:] - squares[:-m]
        for v in shapes:
            if m <= 2:
                best = np.zeros(n - m + 1)  # two free levels fit two samples
                break
            u = 1 - v
            g = np.array([[u @ u, u @ v], [u @ v, v @ v]])
            inverse = np.linalg.inv(g)
            bu, bv = correlate(x, u), correlate(x, v)
            fitted = (inverse[0, 0] * bu * bu + 2 * inverse[0, 1] * bu * bv + inverse[1, 1] * bv * bv)
            best = np.minimum(best, np.maximum(energy - fitted, 0.0))
        errors[m:, m] = best
    return errors


def least_priced(errors, price):
    """The least error + price x segments over all segmentations, and the
    segments of one that reaches it."""
    n = errors.shape[0] - 1
    longest = errors.shape[1] - 1
    total = np.full(n + 1, np.inf)
    count = np.zeros(n + 1, dtype=np.int64)
    total[0] = 0.0
    for e in range(1, n + 1):
        m_top = min(longest, e)
        before = total[e - m_top:e][::-1]  # total[e - 1], total[e - 2], ...
        candidates = before + errors[e, 1:m_top + 1]
        m = int(np.argmin(candidates))
        total[e] = candidates[m] + price
        count[e] = count[e - 1 - m] + 1
    return total[n], int(count[n])


def turning_points(x):
    """The plain encoder's segment ends: each turning point (the first
    sample of a peak or trough, flat steps passed over), with the first and
    last samples."""
    points, direction, last_move_end = [0], 0, 0
    for i in range(1, len(x)):
        step = (x[i] > x[i - 1]) - (x[i] < x[i - 1])
        if step == 0:
            continue
        if direction != 0 and step != direction:
            points.append(last_move_end)
        direction, last_move_end = step, i
    if points[-1] != len(x) - 1:
        points.append(len(x) - 1)
    return points


def read_wave(path):
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 1 or w.getsampwidth() != 2 or w.getframerate() != 44100:
            raise SystemExit(f"{path}: not 16-bit mono at 44100 Hz")
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sound")
    parser.add_argument("--segments", type=int)
    parser.add_argument("--longest", type=int, default=700,
                        help="longest segment considered, in samples (default 700)")
    args = parser.parse_args()
    x = read_wave(args.sound)
    k = args.segments or len(turning_points(x.astype(int).tolist()))
    signal = float(x @ x)
    errors = segment_errors(x, args.longest)
    # The dual bound L(price) - price k is concave in the price: search it.
    low, high = 0.0, signal
    best_bound, best_price = 0.0, 0.0
    for _ in range(40):
        price = (low + high) / 2
        total, used = least_priced(errors, price)
        bound = total - price * k
        if bound > best_bound:
            best_bound, best_price = bound, price
        if used > k:
            low = price
        else:
            high = price
        if high - low < 1e-6 * max(high, 1.0):
            break
    snr = math.inf if best_bound <= 0 else 10 * math.log10(signal / best_bound)
    print(f"{args.sound}: {len(x)} samples, {k} segments: no chain of glides passes {snr:.2f} dB")


if __name__ == "__main__":
    main()
