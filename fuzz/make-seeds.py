#!/usr/bin/env python3
"""Writes the fuzz target's seed corpus into fuzz/corpus/.

Each seed is a small Quen stream aimed at one corner of the record reader or
the glide synthesis. A stream byte carries the index k as k ^ 0x80; 0x7F is
the one byte without an index. A record is level low, level high, duration
low, duration high.
"""

import os

SKIP = 0x7F  # the byte without an index


def record(level, duration):
    """The four stream bytes of a record; both values are at most 65278."""
    assert 0 <= level <= 65278 and 0 <= duration <= 65278
    parts = [level & 0xFF, level >> 8, duration & 0xFF, duration >> 8]
    assert all(part <= 254 for part in parts), "a part of 255 cannot be stored"
    return bytes(part ^ 0x80 for part in parts)


def records(*pairs):
    return b"".join(record(level, duration) for level, duration in pairs)


def all_byte_values():
    """Every byte once, 0x7F first. The duration-high slots take the 63
    smallest indices, so the stream stays short to decode."""
    others = sorted((b for b in range(256) if b != SKIP), key=lambda b: b ^ 0x80)
    duration_high, rest = others[:63], others[63:]
    rest = [rest[(i * 37) % len(rest)] for i in range(len(rest))]  # scrambled; 37 is coprime to 192
    stream = [SKIP]
    for i in range(63):
        stream += rest[3 * i:3 * i + 3] + [duration_high[(i * 5) % 63]]
    stream += rest[189:]
    assert sorted(stream) == list(range(256))
    return bytes(stream)


def many_short_records(count):
    """Records of durations 0 to 3, with 0x7F inside and between some."""
    stream = b""
    for i in range(count):
        level = (i * 7919) % 65279
        if level & 0xFF == 0xFF:  # a low part of 255 cannot be stored
            level -= 1
        one = record(level, i % 4)
        if i % 97 == 0:
            one = one[:2] + bytes([SKIP]) + one[2:]
        if i % 89 == 0:
            one += bytes([SKIP])
        stream += one
    return stream


def odd_glides(pairs):
    """Rising and falling glides of duration 101 (101 and 102 samples), with
    a single sample after every fifth pair."""
    stream = b""
    for i in range(pairs):
        step = 256 * (i % 50)
        stream += records((40000 + step, 101), (1000 + step, 101))
        if i % 5 == 4:
            stream += record(1000 + step, 0)
    return stream


SEEDS = {
    "empty": b"",
    # The worked example: level 0 up to 1000 over 4 samples.
    "rising-glide-d4": record(1000, 4),
    # Durations 0 and 1 give one sample at the new level, up and down.
    "durations-0-and-1": records((500, 0), (65278, 1), (0, 0), (30000, 1)),
    # 0x7F first: a segment from 0 to level 1 with duration 256, then a
    # stretch; the first record then starts from level 1.
    "7f-at-start": bytes([SKIP, SKIP]) + record(2000, 20),
    # 0x7F after the 1st, 2nd and 3rd byte of records: skipped.
    "7f-inside-records": record(900, 30)[:1] + bytes([SKIP]) + record(900, 30)[1:]
    + record(100, 31)[:2] + bytes([SKIP, SKIP]) + record(100, 31)[2:]
    + record(40000, 7)[:3] + bytes([SKIP]) + record(40000, 7)[3:],
    # 0x7F between records: stretches at the last level with its duration.
    "7f-between-records": record(12000, 50) + bytes([SKIP] * 3) + record(3000, 9) + bytes([SKIP]),
    # Only 0x7F bytes.
    "7f-only": bytes([SKIP] * 5),
    # Falling glides of odd duration yield one sample more; around the table
    # row limits (durations 11/12 change the time constant, 105/106 leave the
    # table for computed factors).
    "falling-odd-glides": records((60000, 0), (50000, 3), (40000, 11), (30000, 13),
                                  (20000, 105), (10000, 107), (0, 2001)),
    "rising-odd-glides": records((1, 3), (500, 11), (9000, 13), (20000, 105), (40000, 107),
                                 (65278, 2001)),
    "even-glides-at-row-limits": records((7000, 2), (100, 12), (7000, 104), (100, 106),
                                         (7000, 212), (100, 1000)),
    # Equal levels count as rising: flat glides.
    "flat-glides": records((4321, 0), (4321, 2), (4321, 105), (4321, 106), (4321, 999)),
    # The longest durations between the extreme levels, rising and falling
    # (65277 is odd: 65278 samples falling).
    "long-durations": records((65278, 65278), (0, 65277), (65278, 65277), (0, 65278)),
    # Full swings over short glides, where the offsets come close to whole numbers.
    "short-full-swings": records(*[((65278 if i % 2 else 0), 2 + i % 10) for i in range(40)]),
    # An incomplete last record is dropped.
    "incomplete-last-record": record(3000, 40) + record(100, 5)[:3],
    # Every byte value once: 0x7F first, then 63 records and 3 bytes left over.
    "all-byte-values": all_byte_values(),
    # The decoder renders in chunks of some thousands of samples and at most
    # 32 KiB of stream. Long glides split between chunks, rising and falling:
    "segments-across-chunks": records((65278, 65277), (0, 65277), (30000, 40001), (65278, 3)),
    # Many short odd glides past several chunk edges, the falling ones with
    # their extra sample, and now and then a single sample that shifts where
    # the edges fall.
    "odd-glides-across-chunks": odd_glides(1200),
    # Repeats of one record by 0x7F run over several chunks.
    "7f-repeats-across-chunks": record(20000, 1001) + bytes([SKIP] * 200) + record(100, 2),
    # More records than a chunk has room for in stream bytes, with 0x7F
    # inside and between records around the byte limit.
    "records-over-chunk-bytes": many_short_records(9000),
    # Index 254 (byte 0x7E) and index 127 (byte 0xFF) in every field.
    "top-indices": bytes([0x7E, 0x7E, 0x7E, 0x80, 0xFF, 0xFF, 0xFF, 0x80, 0x7E, 0xFF, 0x90, 0x80]),
}


def main():
    corpus = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(corpus, exist_ok=True)
    for name, stream in SEEDS.items():
        with open(os.path.join(corpus, name), "wb") as out:
            out.write(stream)


if __name__ == "__main__":
    main()
