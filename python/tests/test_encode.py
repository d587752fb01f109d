"""quen.encode: exact round trips of sound that came from Quen, a closer
sound than a plain turning-point encoder at no more bytes, the options, the
interpreter lock released, and Python's own exceptions."""
import errno
import threading
import time
import wave

import numpy as np
import pytest

import quen
from conftest import record

needs_sound_files = pytest.mark.skipif(not quen.READS_SOUND_FILES, reason="built without libsndfile")


def write_wave(path, samples, rate=44100, channels=1):
    with wave.open(str(path), "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(np.asarray(samples, dtype="<i2").tobytes())


# ---- the plain encoder that encode() is judged against ----

def level_for(sample):
    """The level whose wave sample is `sample`, made storable (no byte 255)."""
    level = min((int(sample) & 0xFFFF) ^ 0x8080, 65278)
    return level - 1 if level & 0xFF == 0xFF else level


def storable(value):
    return 0 <= value <= 65278 and value & 0xFF != 0xFF


def turning_points(x):
    """The first sample of each peak or trough (flat steps passed over), with
    the first and the last sample."""
    points, direction, last_move_end = [0], 0, 0
    for i in range(1, len(x)):
        step = (x[i] > x[i - 1]) - (x[i] < x[i - 1])
        if step == 0:
            continue
        if direction != 0 and step != direction:
            points.append(last_move_end)
        direction, last_move_end = step, i
    if points[-1] != len(x) - 1:
        points.append(len(x) - 1)
    return points


def plain_encode(x):
    """One segment from each turning point to the next, its level the sample
    there. A glide of duration 0 or 1 yields one sample, a falling glide of
    odd duration one sample more than its duration."""
    x = [int(s) for s in x]
    out, produced, previous = bytearray(), 0, 0

    def yields(level, duration):
        if duration < 2:
            return 1
        return duration + 1 if level < previous and duration % 2 else duration

    def segment_to(point):
        nonlocal produced, previous
        level, wanted = level_for(x[point]), point + 1 - produced
        duration = wanted
        while duration > 1 and (not storable(duration) or yields(level, duration) > wanted):
            duration -= 1
        out.extend(record(level, duration))
        produced += yields(level, duration)
        previous = level

    for point in turning_points(x):
        if produced <= point:
            segment_to(point)
    while produced < len(x):
        segment_to(len(x) - 1)
    return bytes(out)


def snr_db(x, y):
    """10 log10(sum x^2 / sum (x - y)^2), a sample missing on either side
    counting with its full value."""
    n = max(len(x), len(y))
    a, b = np.zeros(n), np.zeros(n)
    a[: len(x)], b[: len(y)] = x, y
    noise = np.sum((a - b) ** 2)
    return np.inf if noise == 0 else 10 * np.log10(np.sum(a**2) / noise)


# ---- sounds made here ----

T = np.arange(44100 // 2) / 44100


def as_int16(wave_float):
    return np.round(wave_float * 12000).astype(np.int16)


SOUNDS = {
    "chord": lambda: as_int16(sum(np.sin(2 * np.pi * f * T) for f in (261.6, 329.6, 392.0)) / 3),
    "plucked string": lambda: as_int16(
        sum(np.exp(-3 * k * T) * np.sin(2 * np.pi * 196 * k * T) / k for k in range(1, 8))),
    "square wave": lambda: as_int16(np.sign(np.sin(2 * np.pi * 220 * T)) * 0.8),
    "sweep": lambda: as_int16(np.sin(2 * np.pi * (100 + 900 * T) * T)),
}


# (sound, options, dB beyond the plain encoder's SNR). The square wave is a
# chain of flat glides, which the automatic mode encodes exactly; here it is
# measured lossy.
CLOSER_CASES = [
    ("chord", {}, 1),
    ("plucked string", {}, 1),
    ("square wave", {"mode": "lossy"}, 3),
    ("sweep", {}, 0),
    ("chord", {"fast": True}, 0),
    ("plucked string", {"quality": 5, "mode": "lossy"}, 1),
]


@pytest.mark.parametrize("name, options, margin", CLOSER_CASES)
def test_closer_than_the_plain_encoder_at_no_more_bytes(name, options, margin):
    x = SOUNDS[name]()
    plain = plain_encode(x)
    plain_snr = snr_db(x, quen.decode(plain))
    stream = quen.encode(x, **options)
    assert len(stream) <= len(plain)
    assert snr_db(x, quen.decode(stream)) > plain_snr + margin


@pytest.mark.parametrize("name", ["chord", "plucked string"])
def test_quality_trades_bytes_for_fidelity(name):
    x = SOUNDS[name]()
    results = [quen.encode(x, quality=q) for q in (1, 5, 9)]
    sizes = [len(s) for s in results]
    snrs = [snr_db(x, quen.decode(s)) for s in results]
    assert sizes == sorted(sizes) and len(set(sizes)) == 3
    assert snrs == sorted(snrs)


# ---- exact where the sound came from Quen ----

QUEN_BORN = ["two-records", "tone", "computed", "lorvane"]


def quen_born_sources(samples, tmp_path):
    """Each form encode() takes, holding the same samples."""
    doubled = np.repeat(samples, 2)
    path = tmp_path / "born.wav"
    write_wave(path, samples)
    forms = {
        "int16 array": samples,
        "strided int16 array": doubled[::2],
        "float64 in -1..1": samples / 32768.0,
        "float32 in -1..1": (samples / 32768.0).astype(np.float32),
    }
    if quen.READS_SOUND_FILES:
        forms["wave path"] = path
        forms["wave path as str"] = str(path)
    return forms


@pytest.mark.parametrize("name", QUEN_BORN)
def test_samples_decoded_from_a_stream_encode_back_exactly(streams, tmp_path, name):
    stream = streams[name]
    for form, src in quen_born_sources(stream.samples, tmp_path).items():
        encoded = quen.encode(src)
        np.testing.assert_array_equal(quen.decode(encoded), stream.samples, err_msg=form)
        assert len(encoded) <= 1.05 * len(stream.data), form


def test_exact_mode_and_lossy_mode(streams):
    samples = streams["computed"].samples
    np.testing.assert_array_equal(quen.decode(quen.encode(samples, mode="exact")), samples)
    lossy = quen.decode(quen.encode(samples, mode="lossy"))
    assert len(lossy) == len(samples) and not np.array_equal(lossy, samples)


def test_nothing_encodes_to_nothing():
    assert quen.encode(np.zeros(0, dtype=np.int16)) == b""
    assert quen.encode(np.zeros(0)) == b""


def test_float_samples_are_scaled_by_32768_and_clipped():
    # The int16 samples the floats stand for, worked out by hand.
    floats = np.array([0.0, 0.5, -0.5, 1.0, -1.0, 3.0, -3.0, 1 / 32768, -0.25] * 300)
    ints = np.array([0, 16384, -16384, 32767, -32768, 32767, -32768, 1, -8192] * 300, dtype=np.int16)
    assert quen.encode(floats) == quen.encode(ints)
    assert quen.encode(floats.astype(np.float32)) == quen.encode(ints)


@needs_sound_files
def test_a_stereo_file_at_another_rate_is_mixed_and_resampled(tmp_path):
    # 0.5 s at 48 kHz whose channels are a 440 Hz tone plus and minus a
    # 1000 Hz one: their mean is the 440 Hz tone alone.
    t = np.arange(24000) / 48000
    tone, other = 8000 * np.sin(2 * np.pi * 440 * t), 6000 * np.sin(2 * np.pi * 1000 * t)
    left, right = np.round(tone + other), np.round(tone - other)
    path = tmp_path / "stereo48.wav"
    write_wave(path, np.column_stack([left, right]).astype(np.int16).ravel(), rate=48000, channels=2)
    samples = quen.decode(quen.encode(path, quality=9))
    assert abs(len(samples) - 22050) <= 2
    expected = 8000 * np.sin(2 * np.pi * 440 * np.arange(len(samples)) / 44100)
    # Away from the resampler's edges, close to the tone and far from the
    # left channel alone.
    middle = slice(1000, -1000)
    assert snr_db(expected[middle], samples[middle]) > 12
    left_alone = expected + 6000 * np.sin(2 * np.pi * 1000 * np.arange(len(samples)) / 44100)
    assert snr_db(left_alone[middle], samples[middle]) < 6


# ---- the interpreter lock ----

def test_the_interpreter_lock_is_released_while_encoding():
    # 30 s of sound: long enough that encoding takes a good while.
    x = np.tile(SOUNDS["plucked string"](), 60)
    span = {}

    def work():
        span["start"] = time.perf_counter()
        quen.encode(x, quality=9)
        span["end"] = time.perf_counter()

    worker = threading.Thread(target=work)
    ticks = []
    worker.start()
    while worker.is_alive():
        ticks.append(time.perf_counter())
    worker.join()
    duration = span["end"] - span["start"]
    assert duration > 0.05
    inside = [t for t in ticks if span["start"] <= t <= span["end"]]
    # With the lock held throughout, this thread could not run at all
    # between the call's first and last moments: a gap as long as the call.
    gaps = np.diff([span["start"]] + inside + [span["end"]])
    assert gaps.max() < duration / 2


# ---- the exceptions ----

@pytest.mark.parametrize(
    "src, kwargs, error",
    [
        ([1, 2, 3], {}, TypeError),
        (b"\x00\x01", {}, TypeError),
        (7, {}, TypeError),
        (np.zeros(10, dtype=np.int32), {}, TypeError),
        (np.zeros(10, dtype=np.uint8), {}, TypeError),
        (np.zeros((10, 2), dtype=np.int16), {}, ValueError),
        (np.array([0.0, np.nan]), {}, ValueError),
        (np.array([0.0, np.inf], dtype=np.float32), {}, ValueError),
        (np.zeros(10, dtype=np.int16), {"quality": 0}, ValueError),
        (np.zeros(10, dtype=np.int16), {"quality": 10}, ValueError),
        (np.zeros(10, dtype=np.int16), {"mode": "fastest"}, ValueError),
        (np.zeros(10, dtype=np.int16), {"quality": "high"}, TypeError),
        (np.zeros(10, dtype=np.int16), {"bitrate": 64}, TypeError),
    ],
    ids=["list", "bytes", "int", "int32", "uint8", "2-D", "NaN", "infinity", "quality 0",
         "quality 10", "unknown mode", "quality str", "unknown keyword"],
)
def test_bad_arguments(src, kwargs, error):
    with pytest.raises(error):
        quen.encode(src, **kwargs)


def test_options_are_keywords_only():
    with pytest.raises(TypeError):
        quen.encode(np.zeros(10, dtype=np.int16), 5)


@needs_sound_files
@pytest.mark.parametrize(
    "make_path, error, number",
    [
        (lambda tmp: tmp / "missing.wav", FileNotFoundError, errno.ENOENT),
        (lambda tmp: tmp, IsADirectoryError, errno.EISDIR),
        (lambda tmp: tmp / "file" / "x.wav", NotADirectoryError, errno.ENOTDIR),
    ],
    ids=["missing file", "a folder", "below a file"],
)
def test_files_that_cannot_be_opened(tmp_path, make_path, error, number):
    (tmp_path / "file").write_bytes(b"")
    path = make_path(tmp_path)
    with pytest.raises(error) as raised:
        quen.encode(path)
    assert raised.value.errno == number
    assert raised.value.filename == str(path)


@needs_sound_files
@pytest.mark.parametrize("content", [b"", b"just some words, no sound\n" * 40],
                         ids=["empty file", "text file"])
def test_a_file_that_is_not_sound(tmp_path, content):
    path = tmp_path / "not-sound.wav"
    path.write_bytes(content)
    with pytest.raises(ValueError, match="not-sound.wav"):
        quen.encode(path)


@pytest.mark.skipif(quen.READS_SOUND_FILES, reason="this build reads sound files")
def test_without_the_sound_file_reader_a_path_is_refused_clearly(tmp_path):
    with pytest.raises(NotImplementedError, match="numpy array"):
        quen.encode(tmp_path / "x.wav")
