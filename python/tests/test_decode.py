"""quen.decode and quen.sample_count against the naive decoder, from every
kind of source."""
import io
import os
import pathlib
import re

import numpy as np
import pytest

import quen
from conftest import SOURCE_KINDS, STREAM_NAMES, TWO_RECORDS, TWO_RECORDS_SAMPLES


@pytest.mark.parametrize("kind", list(SOURCE_KINDS))
@pytest.mark.parametrize("name", STREAM_NAMES)
def test_decode_equals_the_naive_decoder(streams, make_source, name, kind):
    stream = streams[name]
    samples = quen.decode(make_source(kind, stream))
    assert samples.dtype == np.int16 and samples.ndim == 1
    np.testing.assert_array_equal(samples, stream.samples)


@pytest.mark.parametrize("kind", list(SOURCE_KINDS))
@pytest.mark.parametrize("name", STREAM_NAMES)
def test_sample_count_equals_the_decoded_length(streams, make_source, name, kind):
    stream = streams[name]
    assert quen.sample_count(make_source(kind, stream)) == len(stream.samples)


def test_the_worked_example_decodes_to_its_hand_computed_samples():
    np.testing.assert_array_equal(quen.decode(TWO_RECORDS), TWO_RECORDS_SAMPLES)
    assert quen.sample_count(TWO_RECORDS) == 10


def test_a_file_object_is_read_from_where_it_stands(streams):
    # Skipping one record of the tone: the rest glides from level 0 again,
    # exactly as the stream without that record does.
    stream = streams["tone"]
    with open(stream.path, "rb") as file:
        file.seek(4)
        np.testing.assert_array_equal(quen.decode(file), quen.decode(stream.data[4:]))


def test_the_array_owns_writable_memory_that_outlives_the_source(streams):
    data = bytearray(streams["tone"].data)
    samples = quen.decode(data)
    data[:] = b"\x80" * len(data)  # the buffer is no longer exported, so it may change
    del data
    assert samples.flags.writeable and samples.flags.c_contiguous
    samples[0] = 1  # writable, and the samples were copied out of the source
    np.testing.assert_array_equal(samples[1:], streams["tone"].samples[1:])


def test_version_is_the_projects():
    cmake = pathlib.Path(os.environ["QUEN_SOURCE_DIR"], "CMakeLists.txt").read_text()
    assert quen.__version__ == re.search(r"project\(quen VERSION ([0-9.]+)", cmake).group(1)


def test_every_public_name_has_a_docstring():
    for name in ("decode", "sample_count", "convert", "Decoder"):
        assert getattr(quen, name).__doc__, name
    for name in ("__init__", "read", "seek", "tell", "close", "__next__", "sample_count"):
        assert getattr(quen.Decoder, name).__doc__, name
