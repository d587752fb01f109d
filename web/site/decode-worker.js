// The page's decoder, off its main thread. Messages in: { id, bytes }
// (an ArrayBuffer of a Quen stream, transferred). Messages out, per id:
//   { id, type: 'start', samples }          the length, before any sample
//   { id, type: 'progress', done, samples } after every block
//   { id, type: 'done', wave, samples }     the wave file (transferred)
//   { id, type: 'error', reason, message }  what the user is told instead
// Streams are decoded one at a time, in the order they arrive.
'use strict';

importScripts('quen-core.js', 'quen-decode.js');

const decoderReady = createQuenCore().then(makeQuenDecoder);

// Progress is sent at most this often, so that a fast decode is not slowed
// by its own messages.
const kProgressIntervalMs = 50;

function decodeOne(decoder, id, bytes) {
  let lastProgress = 0;
  const result = decoder.decode(new Uint8Array(bytes), {
    onStart: (samples) => postMessage({ id, type: 'start', samples }),
    onProgress: (done, samples) => {
      const now = performance.now();
      if (now - lastProgress < kProgressIntervalMs) return;
      lastProgress = now;
      postMessage({ id, type: 'progress', done, samples });
    },
  });
  postMessage({ id, type: 'done', wave: result.wave, samples: result.samples }, [result.wave]);
}

function reportFailure(id, error) {
  if (error instanceof QuenDecodeError) {
    postMessage({ id, type: 'error', reason: error.reason, message: error.message });
  } else {
    postMessage({ id, type: 'error', reason: 'decode', message: `Decoding failed: ${error}` });
  }
}

let queue = Promise.resolve();

onmessage = (event) => {
  const { id, bytes } = event.data;
  queue = queue
    .then(() => decoderReady)
    .then((decoder) => decodeOne(decoder, id, bytes))
    .catch((error) => reportFailure(id, error));
};
