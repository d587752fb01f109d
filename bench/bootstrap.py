"""The 95 % bootstrap interval of a ratio of medians, shared by the benchmark scripts."""
import random
import statistics


def median_ratio_interval(values, base, rng=random, draws=1000):
    """The interval of median(values) / median(base), the two drawn together
    (pairs of runs that shared a round)."""
    ratios = []
    for _ in range(draws):
        picks = [rng.randrange(len(values)) for _ in values]
        ratios.append(statistics.median(values[i] for i in picks) /
                      statistics.median(base[i] for i in picks))
    ratios.sort()
    return ratios[int(draws * 0.025)], ratios[int(draws * 0.975) - 1]
