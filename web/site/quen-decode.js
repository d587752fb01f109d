// Decodes a Quen stream into its wave file through the WebAssembly core's
// pull reader: the stream is copied into the module's memory once, its length
// is found without rendering, the 44-byte header is written, and the samples
// are read in blocks straight into the wave file's bytes. The worker uses it,
// and so do the tests under node.
'use strict';

// What the page tells the user when a stream cannot be decoded; `reason` is
// one of 'empty', 'no-record', 'too-large' or 'decode'.
class QuenDecodeError extends Error {
  constructor(reason, message) {
    super(message);
    this.name = 'QuenDecodeError';
    this.reason = reason;
  }
}

// The largest wave file the page builds: what every browser can hold in one
// ArrayBuffer and one Blob (2 GiB less one byte), about 6 h 45 min of sound.
const kMaxWaveBytes = 0x7fffffff;

// Samples read per call: large enough that a call costs nothing beside its
// samples, small enough that progress moves often.
const kBlockSamples = 1 << 18;

// Makes a decoder over `core`, the module of createQuenCore(). Its
// decode(bytes, options) takes a Uint8Array and returns
// { wave: ArrayBuffer, samples: Number }, calling options.onStart(samples)
// once and options.onProgress(done, samples) after every block.
function makeQuenDecoder(core) {
  const headerBytes = core._quen_web_wave_header_bytes();

  // The core's memory grows while it runs, which replaces its buffer: views
  // are taken afresh after every call that may allocate.
  const heap = () => core.HEAPU8;

  function errorText(stream) {
    const text = core._quen_web_error(stream);
    return text ? core.UTF8ToString(text) : 'unknown error';
  }

  // Copies the stream into the core's memory; null when it has no room.
  function place(bytes) {
    const address = core._malloc(Math.max(bytes.length, 1));
    if (address === 0) return 0;
    heap().set(bytes, address);
    return address;
  }

  // A fresh ArrayBuffer of `size` bytes, or null when the browser refuses it.
  function allocate(size) {
    try {
      return new ArrayBuffer(size);
    } catch (error) {
      if (error instanceof RangeError) return null;
      throw error;
    }
  }

  function tooLarge(samples) {
    const minutes = Math.floor(samples / 44100 / 60);
    return new QuenDecodeError('too-large',
      `This stream decodes to ${minutes} minutes of sound, too large for this browser's memory.`);
  }

  function readSamples(stream, wave, samples, options) {
    const blockSamples = options.blockSamples || kBlockSamples;
    const block = core._malloc(blockSamples * 2);
    if (block === 0) throw tooLarge(samples);
    try {
      const out = new Uint8Array(wave);
      let done = 0;
      while (done < samples) {
        const wanted = Math.min(blockSamples, samples - done);
        const got = core._quen_web_read(stream, block, wanted);
        // The core's bytes are little-endian int16, the wave file's order.
        out.set(heap().subarray(block, block + got * 2), headerBytes + done * 2);
        done += got;
        if (got < wanted) {
          throw new QuenDecodeError('decode',
            `The stream ended after ${done} of ${samples} samples: ${errorText(stream)}`);
        }
        if (options.onProgress) options.onProgress(done, samples);
      }
    } finally {
      core._free(block);
    }
  }

  function decode(bytes, options = {}) {
    if (bytes.length === 0) {
      throw new QuenDecodeError('empty', 'This file is empty: it holds no Quen stream.');
    }
    const address = place(bytes);
    if (address === 0) {
      throw new QuenDecodeError('too-large', "This file is too large for this browser's memory.");
    }
    const stream = core._quen_web_open(address, bytes.length);
    try {
      if (stream === 0) {
        throw new QuenDecodeError('too-large', "This file is too large for this browser's memory.");
      }
      const samples = core._quen_web_sample_count(stream);
      if (samples < 0) throw new QuenDecodeError('decode', errorText(stream));
      if (samples === 0) {
        throw new QuenDecodeError('no-record',
          'This file holds no whole Quen record (four bytes), so there is nothing to play.');
      }
      const waveBytes = headerBytes + samples * 2;
      const maxWaveBytes = options.maxWaveBytes || kMaxWaveBytes;
      const wave = waveBytes <= maxWaveBytes ? allocate(waveBytes) : null;
      if (wave === null) throw tooLarge(samples);
      if (options.onStart) options.onStart(samples);

      const header = core._malloc(headerBytes);
      if (header === 0) throw tooLarge(samples);
      core._quen_web_wave_header(header, samples);
      new Uint8Array(wave).set(heap().subarray(header, header + headerBytes));
      core._free(header);

      readSamples(stream, wave, samples, options);
      return { wave, samples };
    } finally {
      if (stream !== 0) core._quen_web_close(stream);
      core._free(address);
    }
  }

  return { decode, version: core.UTF8ToString(core._quen_web_version()) };
}

if (typeof module === 'object' && module.exports) {
  module.exports = { makeQuenDecoder, QuenDecodeError, kMaxWaveBytes };
}
