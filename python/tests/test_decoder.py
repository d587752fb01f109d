"""quen.Decoder: blocks, exact seeks, properties and closing."""
import io
import os

import numpy as np
import pytest

import quen
from conftest import STREAM_NAMES, ReadOnly


@pytest.mark.parametrize("block", [1, 7, 4096])
@pytest.mark.parametrize("name", ["two-records", "0x7F-stretches", "tone", "computed", "lorvane"])
def test_blocks_join_to_the_whole_decode(streams, name, block):
    stream = streams[name]
    with quen.Decoder(stream.path, block=block) as decoder:
        blocks = list(decoder)
    sizes = [len(b) for b in blocks]
    # Every block is full but the last: fewer samples only at the end.
    assert all(size == block for size in sizes[:-1]) and 0 < sizes[-1] <= block
    np.testing.assert_array_equal(np.concatenate(blocks), stream.samples)


@pytest.mark.parametrize("name", STREAM_NAMES)
def test_blocks_from_a_file_object_that_cannot_seek(streams, name):
    stream = streams[name]
    blocks = list(quen.Decoder(ReadOnly(stream.data, chunk=5), block=1000))
    joined = np.concatenate(blocks) if blocks else np.empty(0, np.int16)
    np.testing.assert_array_equal(joined, stream.samples)


def seek_positions(n):
    """Positions worth a seek in a stream of n samples: the ends, the first
    segment's inside, the middle, and the last samples."""
    return sorted({0, 1, 2, 3, 4, 5, 105, n // 3, n // 2, n - 2, n - 1, n} & set(range(n + 1)))


@pytest.mark.parametrize("source", ["path", "bytes", "BytesIO"])
@pytest.mark.parametrize("name", ["two-records", "tone", "computed", "longest-segments", "lorvane"])
def test_seek_then_read_equals_the_slice(streams, name, source):
    stream = streams[name]
    src = {"path": stream.path, "bytes": stream.data, "BytesIO": io.BytesIO(stream.data)}[source]
    n = len(stream.samples)
    with quen.Decoder(src, block=999) as decoder:
        # Forwards, then backwards: each seek is independent of the last.
        for position in seek_positions(n) + seek_positions(n)[::-1]:
            decoder.seek(position)
            assert decoder.tell() == position
            np.testing.assert_array_equal(decoder.read(50), stream.samples[position:position + 50])
            assert decoder.tell() == min(position + 50, n)
        decoder.seek(n // 2)
        np.testing.assert_array_equal(np.concatenate(list(decoder)), stream.samples[n // 2:])


def test_seek_past_the_end_is_refused_and_changes_nothing(streams):
    stream = streams["tone"]
    n = len(stream.samples)
    with quen.Decoder(stream.data) as decoder:
        decoder.read(10)
        for position in (n + 1, 2**63, 2**64, 2**100):
            with pytest.raises(ValueError):
                decoder.seek(position)
            assert decoder.tell() == 10
        np.testing.assert_array_equal(decoder.read(10), stream.samples[10:20])


def test_properties(streams):
    stream = streams["lorvane"]
    with quen.Decoder(stream.path) as decoder:
        assert decoder.sample_count == len(stream.samples)
        assert (decoder.sample_rate, decoder.channels) == (44100, 1)
        assert decoder.tell() == 0  # counting renders nothing and moves nothing
        np.testing.assert_array_equal(decoder.read(3), stream.samples[:3])
        assert decoder.read(0).shape == (0,)
    assert (quen.SAMPLE_RATE, quen.CHANNELS) == (44100, 1)


def open_descriptors():
    return set(os.listdir("/proc/self/fd"))


def test_the_context_manager_closes_the_file_it_opened(streams):
    before = open_descriptors()
    with quen.Decoder(streams["tone"].path) as decoder:
        assert len(open_descriptors() - before) == 1
        decoder.read(100)
    assert open_descriptors() == before
    assert decoder.closed
    for call in (decoder.read, decoder.tell, lambda: decoder.seek(0), lambda: decoder.sample_count):
        with pytest.raises(ValueError, match="closed"):
            call()
    decoder.close()  # closing twice is harmless


def test_a_file_object_passed_in_stays_open(streams):
    with open(streams["tone"].path, "rb") as file:
        with quen.Decoder(file) as decoder:
            decoder.read(10)
        assert not file.closed
        file.seek(0)  # still usable


def test_a_closed_buffer_source_lets_its_object_resize_again(streams):
    data = bytearray(streams["tone"].data)
    decoder = quen.Decoder(data)
    with pytest.raises(BufferError):
        data.extend(b"\x80")  # exported while the decoder reads it in place
    decoder.close()
    data.extend(b"\x80")


def test_a_file_object_stream_starts_where_the_object_stood(streams):
    stream = streams["tone"]
    rest = quen.decode(stream.data[4:])
    with open(stream.path, "rb") as file:
        file.seek(4)
        with quen.Decoder(file, block=100) as decoder:
            assert decoder.sample_count == len(rest)
            decoder.seek(len(rest) // 2)
            np.testing.assert_array_equal(decoder.read(10), rest[len(rest) // 2:][:10])
            decoder.seek(0)
            np.testing.assert_array_equal(np.concatenate(list(decoder)), rest)
