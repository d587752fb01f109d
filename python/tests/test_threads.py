"""The interpreter lock is released while a stream is read and rendered:
other threads run meanwhile, and two decodes overlap in time."""
import io
import os
import threading
import time

import numpy as np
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
    # the first of a few attempts that overlaps decides. Decodes that hold
    # the lock measure 1.00 at most, so no attempt can pass by accident.
    ratios = []
    for _ in range(10):
        ratios.append(overlap_ratio(lambda: SOURCES[source](path)))
        if ratios[-1] > 1.25:
            return
    pytest.fail(f"no two decodes overlapped: processor over wall time {ratios}")


def test_a_decode_waiting_for_its_pipe_lets_other_threads_write_it(tmp_path, streams):
    # The decoding thread waits inside quen.decode for the FIFO's writer and
    # then for each of its writes; this thread can write only while that
    # one does not hold the lock. Held, the test would never end.
    stream = streams["computed"]
    fifo = tmp_path / "stream.fifo"
    os.mkfifo(fifo)
    result = {}
    reader = threading.Thread(target=lambda: result.update(samples=quen.decode(fifo)))
    reader.start()
    with open(fifo, "wb", buffering=0) as pipe:
        for start in range(0, len(stream.data), 1000):
            pipe.write(stream.data[start:start + 1000])
            time.sleep(0.001)
    reader.join()
    np.testing.assert_array_equal(result["samples"], stream.samples)
