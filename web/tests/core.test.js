// The site's WebAssembly core and its decoding script under node: every
// test stream decodes to the naive reference decoder's wave file, whatever
// the block size, and the streams the page refuses give the page's reasons.
//   node --no-experimental-fetch core.test.js SITE FIXTURES
// (the module's loader takes its .wasm by fetch when node offers one, which
// cannot read a file path).
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');

const [site, fixtures] = process.argv.slice(2);
if (!site || !fixtures) {
  console.error('usage: node --no-experimental-fetch core.test.js SITE FIXTURES');
  process.exit(2);
}

const createQuenCore = require(path.resolve(site, 'quen-core.js'));
const { makeQuenDecoder, QuenDecodeError } = require(path.resolve(site, 'quen-decode.js'));

const decoderReady = createQuenCore().then(makeQuenDecoder);
const read = (name) => new Uint8Array(fs.readFileSync(path.join(fixtures, name)));

// The first byte where two files differ, for a message that points at it.
function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; ++i) if (a[i] !== b[i]) return i;
  return a.length === b.length ? -1 : n;
}

function assertSameWave(actual, expected, what) {
  const at = firstDifference(actual, expected);
  assert.equal(at, -1,
    `${what}: ${actual.length} bytes against the reference's ${expected.length}, first difference at byte ${at}`);
}

const decodable = ['demo-tune', 'two-records', 'incomplete-tail', 'one-sample', 'random-records', 'three-minutes'];

test('every stream decodes to the reference wave file', async () => {
  const decoder = await decoderReady;
  for (const name of decodable) {
    const expected = read(`${name}.wav`);
    const { wave, samples } = decoder.decode(read(`${name}.quen`));
    assert.equal(samples, (expected.length - 44) / 2, name);
    assertSameWave(new Uint8Array(wave), expected, name);
  }
});

test('the two worked records give their hand-worked samples', async () => {
  const decoder = await decoderReady;
  const { wave } = decoder.decode(read('two-records.quen'));
  assertSameWave(new Uint8Array(wave, 44), read('two-records.samples'), 'two-records');
});

test('block sizes change nothing, and progress reaches the end in order', async () => {
  const decoder = await decoderReady;
  const stream = read('random-records.quen');
  const expected = read('random-records.wav');
  for (const blockSamples of [1, 3, 4096, 1 << 20]) {
    const seen = [];
    let started = -1;
    const { wave, samples } = decoder.decode(stream, {
      blockSamples,
      onStart: (total) => { started = total; },
      onProgress: (done, total) => seen.push([done, total]),
    });
    assert.equal(started, samples, `block ${blockSamples}: the length comes first`);
    assertSameWave(new Uint8Array(wave), expected, `block ${blockSamples}`);
    assert.ok(seen.every(([done, total], i) => total === samples && done > (i ? seen[i - 1][0] : 0)),
      `block ${blockSamples}: progress only rises`);
    assert.deepEqual(seen.at(-1), [samples, samples], `block ${blockSamples}: progress ends at the length`);
  }
});

test('streams the page refuses give their reason, and the core goes on working', async () => {
  const decoder = await decoderReady;
  const cases = [
    ['empty', 'empty'],
    ['no-whole-record', 'no-record'],
    ['beyond-two-gib', 'too-large'],
  ];
  for (const [name, reason] of cases) {
    assert.throws(() => decoder.decode(read(`${name}.quen`)),
      (error) => error instanceof QuenDecodeError && error.reason === reason && error.message.length > 0,
      name);
  }
  // A limit below the wave's size is refused the same way.
  assert.throws(() => decoder.decode(read('demo-tune.quen'), { maxWaveBytes: 1000 }),
    (error) => error.reason === 'too-large');
  const { wave } = decoder.decode(read('two-records.quen'));
  assertSameWave(new Uint8Array(wave), read('two-records.wav'), 'after the refusals');
});

test('the core carries the project version', async () => {
  const decoder = await decoderReady;
  const cmake = fs.readFileSync(path.join(__dirname, '..', '..', 'CMakeLists.txt'), 'utf8');
  assert.equal(decoder.version, cmake.match(/^project\(quen VERSION ([0-9.]+)/m)[1]);
});
