"""Quen audio files decoded into numpy arrays, and encoded from them.

    import quen, wave
    samples = quen.decode("song.quen")           # numpy int16, 44100 Hz, mono
    with wave.open("song.wav", "wb") as out:
        out.setparams((1, 2, 44100, 0, "NONE", ""))
        out.writeframes(samples.astype("<i2").tobytes())

Long streams block by block, with flat memory:

    with quen.Decoder("long.quen", block=65536) as decoder:
        for block in decoder:
            process(block)

Sound into a Quen stream: a 1-D int16 (or float in -1..1) array at 44100 Hz,
or the path of a sound file:

    stream = quen.encode(samples, quality=7)
    open("voice.quen", "wb").write(quen.encode("voice.flac"))
"""
from ._quen import (
    CHANNELS,
    READS_SOUND_FILES,
    SAMPLE_RATE,
    Decoder,
    __version__,
    convert,
    decode,
    encode,
    sample_count,
)

__all__ = [
    "CHANNELS",
    "READS_SOUND_FILES",
    "SAMPLE_RATE",
    "Decoder",
    "__version__",
    "convert",
    "decode",
    "encode",
    "sample_count",
]
