"""The interpreter lock is released while samples are rendered: two threads
decoding at once overlap in time."""
import io
import threading
import time

import pytest

import quen
from conftest import tone

# About a quarter of a second of rendering per decode.
STREAM = tone(400, 7)
SOURCES = {
    "bytes": lambda path: STREAM,
    "path": lambda path: path,
    "BytesIO": lambda path: io.BytesIO(STREAM),  # the lock taken back for each read
}


def overlap_ratio(make_src):
    """The two decoding threads' processor time over the wall time of both.

    Each thread's processor time is no more than the wall time its own
    decode takes, so decodes that never overlap (one waiting for the lock
    while the other renders) cannot sum to more than the wall time of both:
    a ratio above 1 shows they ran at once."""
    barrier = threading.Barrier(3)
    cpu = [0.0, 0.0]
    lengths = [0, 0]

    def work(i, src):
        barrier.wait()
        start = time.thread_time()
        lengths[i] = len(quen.decode(src))
        cpu[i] = time.thread_time() - start

    threads = [threading.Thread(target=work, args=(i, make_src())) for i in range(2)]
    for thread in threads:
        thread.start()
    barrier.wait()
    start = time.perf_counter()
    for thread in threads:
        thread.join()
    wall = time.perf_counter() - start
    assert lengths[0] == lengths[1] == quen.sample_count(STREAM)
    return sum(cpu) / wall


@pytest.mark.parametrize("source", list(SOURCES))
def test_two_decodes_overlap_in_time(tmp_path, source):
    path = tmp_path / "tone.quen"
    path.write_bytes(STREAM)
    # A busy machine may keep one thread off the processors for a while:
    # the best of a few attempts decides. No attempt can pass by accident.
    ratios = [overlap_ratio(lambda: SOURCES[source](path)) for _ in range(3)]
    assert max(ratios) > 1.4, ratios
