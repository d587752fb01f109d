"""Python's own exceptions for every failure, and no crash from a file
object that misbehaves."""
import errno
import io

import numpy as np
import pytest

import quen

CALLS = {
    "decode": quen.decode,
    "sample_count": quen.sample_count,
    "Decoder": lambda src: quen.Decoder(src).read(),
}


@pytest.mark.parametrize("call", list(CALLS))
@pytest.mark.parametrize(
    "make_path, error, number",
    [
        (lambda tmp: tmp / "missing.quen", FileNotFoundError, errno.ENOENT),
        (lambda tmp: tmp / "missing" / "x.quen", FileNotFoundError, errno.ENOENT),
        (lambda tmp: tmp, IsADirectoryError, errno.EISDIR),
        (lambda tmp: tmp / "file" / "x.quen", NotADirectoryError, errno.ENOTDIR),
    ],
    ids=["missing file", "missing folder", "a folder", "below a file"],
)
def test_os_failures_are_their_oserror_with_errno_and_filename(tmp_path, call, make_path, error, number):
    (tmp_path / "file").write_bytes(b"")
    path = make_path(tmp_path)
    with pytest.raises(error) as raised:
        CALLS[call](path)
    assert raised.value.errno == number
    assert raised.value.filename == str(path)


@pytest.mark.parametrize("call", list(CALLS))
@pytest.mark.parametrize(
    "src",
    [None, 42, 1.5, ["a"], np.zeros(4, dtype=np.int16), io.StringIO("text")],
    ids=["None", "int", "float", "list", "int16 array", "text stream"],
)
def test_a_wrong_source_is_a_type_error(call, src):
    with pytest.raises(TypeError):
        CALLS[call](src)


class Raising:
    """A file object whose read() gives `good` bytes, then raises."""

    def __init__(self, error, good=b""):
        self.error, self.good = error, good

    def read(self, size=-1):
        if self.good:
            chunk, self.good = self.good[:size], self.good[size:]
            return chunk
        raise self.error


class Returning:
    def __init__(self, value):
        self.value = value

    def read(self, size=-1):
        return self.value


class Unusual(Exception):
    pass


@pytest.mark.parametrize("call", list(CALLS))
@pytest.mark.parametrize(
    "source, error",
    [
        (lambda: Raising(OSError(errno.EIO, "disk gone")), OSError),
        (lambda: Raising(Unusual("from read"), good=b"\x80" * 10000), Unusual),
        (lambda: Raising(KeyboardInterrupt()), KeyboardInterrupt),
        (lambda: Returning("str instead of bytes"), TypeError),
        (lambda: Returning(12), TypeError),
        (lambda: Returning(b"\x80" * 10**7), ValueError),  # more than asked for
    ],
    ids=["OSError", "after some bytes", "KeyboardInterrupt", "str", "int", "too many bytes"],
)
def test_a_misbehaving_file_object_raises_and_nothing_crashes(call, source, error):
    source = source()
    with pytest.raises(error) as raised:
        CALLS[call](source)
    if isinstance(source, Raising):
        assert raised.value is source.error  # the file object's own exception
    assert len(quen.decode(b"\x80\x80\x84\x80")) == 4  # the module still works


def test_a_text_mode_file_is_a_type_error(streams):
    with open(streams["tone"].path, "r", encoding="latin-1") as text:
        with pytest.raises(TypeError, match="binary mode"):
            quen.decode(text)


def test_a_path_with_a_nul_byte_is_a_value_error():
    with pytest.raises(ValueError):
        quen.decode("a\0b.quen")


def test_argument_errors_of_the_decoder(streams):
    with pytest.raises(ValueError):
        quen.Decoder(b"", block=0)
    with pytest.raises(TypeError):
        quen.Decoder(b"", block="many")
    with quen.Decoder(streams["tone"].data) as decoder:
        with pytest.raises(ValueError):
            decoder.seek(-1)
        with pytest.raises(TypeError):
            decoder.seek("10")
        with pytest.raises(TypeError):
            decoder.seek(1.5)


def test_a_source_that_cannot_seek_says_so(streams):
    from conftest import ReadOnly

    decoder = quen.Decoder(ReadOnly(streams["tone"].data))
    with pytest.raises(io.UnsupportedOperation):
        decoder.seek(0)
    with pytest.raises(io.UnsupportedOperation):
        decoder.sample_count
    np.testing.assert_array_equal(decoder.read(10), streams["tone"].samples[:10])


def test_a_read_that_calls_back_into_its_decoder_is_refused(streams):
    class Reentrant:
        def __init__(self):
            self.file = io.BytesIO(streams["tone"].data)

        def read(self, size=-1):
            self.decoder.read(1)
            return self.file.read(size)

    source = Reentrant()
    source.decoder = quen.Decoder(source)
    with pytest.raises(RuntimeError, match="already reading"):
        source.decoder.read(10)
