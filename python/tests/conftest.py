"""Shared fixtures of the Python tests: seeded test streams written as files,
their samples from the naive decoder (a program of its own, QUEN_NAIVE_WAVE),
and the ways of handing a stream to the module."""
import io
import os
import pathlib
import random
import subprocess

import numpy as np
import pytest


def tool(variable):
    path = os.environ.get(variable)
    if not path:
        raise RuntimeError(f"{variable} must name the program (CTest sets it)")
    return path


def byte_of_index(k):
    """The stream byte of index k (0..254): k with its top bit flipped."""
    assert 0 <= k <= 254
    return k ^ 0x80


def record(level, duration):
    """The four bytes of a segment record; each byte's index must be 0..254."""
    return bytes(byte_of_index(b) for b in (level & 0xFF, level >> 8, duration & 0xFF, duration >> 8))


def tone(seconds, seed):
    """Swings between two levels with half-periods of 2 to 105 samples: table glides."""
    rng = random.Random(seed)
    out, samples = bytearray(), 0
    while samples < seconds * 44100:
        half = rng.randint(2, 105)
        centre, swing = rng.randint(20000, 45000), rng.randint(100, 15000)
        for level in (centre + swing, centre - swing) * 4:
            out += record(level - (level & 0xFF == 255), half)  # no index 255
            samples += half
    return bytes(out)


def computed(seconds, seed):
    """Random levels over 106 to 3000 samples: computed glides."""
    rng = random.Random(seed)
    out, samples = bytearray(), 0
    while samples < seconds * 44100:
        duration = rng.randint(106, 3000)
        duration -= duration & 0xFF == 255  # a byte of index 255 does not exist
        out += record(rng.randint(0, 254) * 256 + rng.randint(0, 254), duration)
        samples += duration
    return bytes(out)


# Level 1000 rising over 4 samples, then falling to 0 over 5, worked out by
# hand: 10 samples of 0..65535, written low byte then high byte, each with its
# top bit flipped; as signed 16-bit little-endian values that is q ^ 0x8080.
TWO_RECORDS = bytes([0x68, 0x83, 0x84, 0x80, 0x80, 0x80, 0x85, 0x80])
TWO_RECORDS_SAMPLES = np.array(
    [q ^ 0x8080 for q in (67, 183, 816, 932, 932, 816, 183, 67, 24, 9)], dtype=np.uint16
).view(np.int16)


def fixture_streams():
    source = pathlib.Path(os.environ.get("QUEN_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
    return {
        "empty": b"",
        "incomplete-record": bytes([0x68, 0x83, 0x84]),
        "two-records": TWO_RECORDS,
        "0x7F-stretches": bytes([0x7F, 0x68, 0x83, 0x7F, 0x84, 0x80, 0x7F, 0x7F]),
        "random-bytes": random.Random(105).randbytes(400),
        "tone": tone(2, 101),
        "computed": computed(2, 102),
        "longest-segments": record(65278, 65278) + record(0, 65278) + record(40000, 65278),
        "lorvane": (source / "assets" / "lorvane.quen").read_bytes(),
    }


class Stream:
    def __init__(self, name, path, data, samples):
        self.name, self.path, self.data, self.samples = name, path, data, samples

    def __repr__(self):
        return self.name


def naive_samples(quen_path, wave_path):
    subprocess.run([tool("QUEN_NAIVE_WAVE"), str(quen_path), str(wave_path)], check=True)
    wave = wave_path.read_bytes()
    return np.frombuffer(wave, dtype="<i2", offset=44).astype(np.int16)


@pytest.fixture(scope="session")
def streams(tmp_path_factory):
    folder = tmp_path_factory.mktemp("streams")
    out = {}
    for name, data in fixture_streams().items():
        path = folder / f"{name}.quen"
        path.write_bytes(data)
        out[name] = Stream(name, path, data, naive_samples(path, folder / f"{name}.wav"))
    return out


STREAM_NAMES = list(fixture_streams())


class ReadOnly:
    """A file object with read() alone: not seekable, no readinto."""

    def __init__(self, data, chunk=None):
        self._file = io.BytesIO(data)
        self._chunk = chunk

    def read(self, size=-1):
        if self._chunk is not None and (size < 0 or size > self._chunk):
            size = self._chunk
        return self._file.read(size)


# Each way of naming a stream: name -> (what it makes from a Stream).
SOURCE_KINDS = {
    "str path": lambda s: str(s.path),
    "pathlib path": lambda s: s.path,
    "bytes": lambda s: s.data,
    "bytearray": lambda s: bytearray(s.data),
    "memoryview": lambda s: memoryview(s.data),
    "numpy uint8": lambda s: np.frombuffer(s.data, dtype=np.uint8),
    "strided numpy uint8": lambda s: np.repeat(np.frombuffer(s.data, dtype=np.uint8), 2)[::2],
    "BytesIO": lambda s: io.BytesIO(s.data),
    "open file": lambda s: open(s.path, "rb"),
    "unbuffered file": lambda s: open(s.path, "rb", buffering=0),
    "read() only, 3 bytes at a time": lambda s: ReadOnly(s.data, chunk=3),
}


@pytest.fixture
def make_source():
    """make_source(kind, stream): the stream as SOURCE_KINDS[kind] hands it
    over; files opened for it are closed after the test."""
    opened = []

    def make(kind, stream):
        src = SOURCE_KINDS[kind](stream)
        if isinstance(src, io.IOBase):
            opened.append(src)
        return src

    yield make
    for file in opened:
        file.close()
