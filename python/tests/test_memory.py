"""quen.Decoder keeps its memory flat over an hour of audio."""
import resource

import numpy as np

import quen
from conftest import record


def hour_stream():
    # Glides of 29,400 samples (two thirds of a second) between two levels.
    levels = (10000, 50000)
    return b"".join(record(levels[i % 2], 29400) for i in range(5400))


def peak_resident_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def test_an_hour_block_by_block_keeps_memory_flat(tmp_path):
    path = tmp_path / "hour.quen"
    path.write_bytes(hour_stream())
    hour = 3600 * 44100
    with quen.Decoder(path, block=65536) as decoder:
        assert decoder.sample_count == hour
        total, last = len(decoder.read()), None
        before = peak_resident_bytes()
        for block in decoder:
            total += len(block)
            last = block
        grown = peak_resident_bytes() - before
    assert total == hour
    # The hour's samples take 318 MB; reading them block by block may grow
    # the process by a few blocks at most.
    assert grown < 16 * 2**20, f"grew by {grown / 2**20:.1f} MiB"
    # The last glides, as a short stream with the same last three records has them.
    ending = quen.decode(record(50000, 29400) + record(10000, 29400) + record(50000, 29400))
    np.testing.assert_array_equal(last, ending[-len(last):])
