"""quen.convert: the converter's bytes, its atomic and no-replace rules."""
import errno
import io
import os
import subprocess

import pytest

import quen
from conftest import tool

SOURCES = {
    "path": lambda s: s.path,
    "bytes": lambda s: s.data,
    "BytesIO": lambda s: io.BytesIO(s.data),
}


def converter_wave(stream, folder):
    out = folder / f"{stream.name}.quen2wav.wav"
    subprocess.run([tool("QUEN2WAV"), "-q", "-f", "-o", str(out), str(stream.path)], check=True)
    return out.read_bytes()


@pytest.mark.parametrize("source", list(SOURCES))
@pytest.mark.parametrize("name", ["empty", "two-records", "computed", "lorvane"])
def test_convert_writes_the_converters_bytes(streams, tmp_path, name, source):
    stream = streams[name]
    out = tmp_path / "out.wav"
    quen.convert(SOURCES[source](stream), out)
    expected = converter_wave(stream, tmp_path)
    assert out.read_bytes() == expected
    assert expected[44:] == stream.samples.astype("<i2").tobytes()  # and the naive decoder's
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["out.wav", f"{name}.quen2wav.wav"])


def test_an_existing_file_is_kept_without_overwrite(streams, tmp_path):
    out = tmp_path / "out.wav"
    out.write_bytes(b"keep me")
    with pytest.raises(FileExistsError) as raised:
        quen.convert(streams["tone"].path, str(out))
    assert (raised.value.errno, raised.value.filename) == (errno.EEXIST, str(out))
    assert out.read_bytes() == b"keep me"
    assert os.listdir(tmp_path) == ["out.wav"]  # no temporary file left behind
    quen.convert(streams["tone"].path, out, overwrite=True)
    assert out.read_bytes()[44:] == streams["tone"].samples.astype("<i2").tobytes()


@pytest.mark.parametrize(
    "src, dst, error",
    [
        ("missing.quen", "out.wav", FileNotFoundError),
        ("tone", "missing/out.wav", FileNotFoundError),
        ("tone", 42, TypeError),
        ("tone", io.BytesIO(), TypeError),
        (None, "out.wav", TypeError),
    ],
    ids=["missing input", "missing output folder", "int output", "file object output", "None input"],
)
def test_convert_failures_leave_nothing(streams, tmp_path, src, dst, error):
    if src in streams:
        src = streams[src].path
    elif isinstance(src, str):
        src = tmp_path / src
    if isinstance(dst, str):
        dst = tmp_path / dst
    with pytest.raises(error):
        quen.convert(src, dst)
    assert os.listdir(tmp_path) == []
