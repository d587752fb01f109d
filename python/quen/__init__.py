"""Quen audio files decoded into numpy arrays.

    import quen, wave
    samples = quen.decode("song.quen")           # numpy int16, 44100 Hz, mono
    with wave.open("song.wav", "wb") as out:
        out.setparams((1, 2, 44100, 0, "NONE", ""))
        out.writeframes(samples.astype("<i2").tobytes())

Long streams block by block, with flat memory:

    with quen.Decoder("long.quen", block=65536) as decoder:
        for block in decoder:
            process(block)
"""
from ._quen import CHANNELS, SAMPLE_RATE, Decoder, __version__, convert, decode, sample_count

__all__ = ["CHANNELS", "SAMPLE_RATE", "Decoder", "__version__", "convert", "decode", "sample_count"]
