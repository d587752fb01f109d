// The built site in headless Chromium, served from 127.0.0.1 by a server of
// its own: streams loaded through the file input, each download compared
// with quen2wav's file, the length shown, the waveform drawn from the
// samples, Play, Space, seeking by click, drag and keys, the refused streams'
// messages, a dark scheme and a phone's width, and no request to any other
// server. Leaves screenshots in OUT.
//   NODE_PATH=.../node_modules node site.test.js --site DIR --fixtures DIR \
//     --quen2wav PATH --chromium PATH --out DIR
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { serveFolder } = require('./serve');

const options = parseOptions(process.argv.slice(2), ['site', 'fixtures', 'quen2wav', 'chromium', 'out']);
const puppeteer = require('puppeteer-core');

const kSampleRate = 44100;
const decodable = ['demo-tune', 'two-records', 'incomplete-tail', 'one-sample', 'random-records', 'three-minutes'];
const refused = ['empty', 'no-whole-record', 'beyond-two-gib'];

function parseOptions(args, names) {
  const result = {};
  for (let i = 0; i < args.length; i += 2) result[args[i].replace(/^--/, '')] = args[i + 1];
  const missing = names.filter((name) => !result[name]);
  if (missing.length) {
    console.error(`site.test.js: missing ${missing.map((n) => `--${n}`).join(' ')}`);
    process.exit(2);
  }
  return result;
}

// m:ss of a count of samples, whole seconds rounded down.
function minutesSeconds(samples) {
  const seconds = Math.floor(samples / kSampleRate);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

const stream = (name) => path.join(options.fixtures, `${name}.quen`);
const expected = {};   // name -> quen2wav's wave file
const downloads = path.join(options.out, 'downloads');
let server;
let browser;
let page;
const pageErrors = [];
const pageRequests = [];

// The downloads of the browser, by file name, once they are complete.
const finished = new Map();
function waitForDownload(fileName, timeoutMs = 20000) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const poll = setInterval(() => {
      if (finished.has(fileName)) {
        clearInterval(poll);
        resolve(path.join(downloads, fileName));
      } else if (Date.now() - started > timeoutMs) {
        clearInterval(poll);
        reject(new Error(`no download of ${fileName}`));
      }
    }, 20);
  });
}

async function entryOf(name) {
  const items = await page.$$('#file-list li');
  for (const item of items) {
    const text = await item.$eval('.file-name', (b) => b.textContent);
    if (text === `${name}.quen`) return item;
  }
  throw new Error(`no entry for ${name}.quen`);
}

// The slider's position (aria-valuenow), in samples.
const sliderValue = () => page.$eval('#waveform', (c) => Number(c.getAttribute('aria-valuenow')));

before(async () => {
  fs.rmSync(options.out, { recursive: true, force: true });
  fs.mkdirSync(downloads, { recursive: true });
  for (const name of decodable) {
    const out = path.join(options.out, `${name}.quen2wav.wav`);
    execFileSync(options.quen2wav, [stream(name), '-o', out]);
    expected[name] = fs.readFileSync(out);
  }
  server = await serveFolder(options.site);
  browser = await puppeteer.launch({
    executablePath: options.chromium,
    headless: true,
    // Root (as in CI) runs Chromium only without its sandbox; a container's
    // small /dev/shm would crash its renderer.
    args: ['--no-sandbox', '--no-first-run', '--disable-background-networking', '--disable-component-update',
           '--disable-dev-shm-usage'],
  });
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, eventsEnabled: true });
  const names = new Map();
  session.on('Browser.downloadWillBegin', (event) => names.set(event.guid, event.suggestedFilename));
  session.on('Browser.downloadProgress', (event) => {
    if (event.state === 'completed') finished.set(names.get(event.guid), true);
  });

  page = await browser.newPage();
  await page.setViewport({ width: 1000, height: 900 });
  page.on('pageerror', (error) => pageErrors.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') pageErrors.push(`console error: ${message.text()}`);
  });
  page.on('request', (request) => pageRequests.push(request.url()));
  // Keeps every AudioContext the page makes, to see its state.
  await page.evaluateOnNewDocument(() => {
    const Original = window.AudioContext;
    window.__contexts = [];
    window.AudioContext = class extends Original {
      constructor(...args) {
        super(...args);
        window.__contexts.push(this);
      }
    };
  });
  await page.goto(server.url, { waitUntil: 'load' });
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

test('the three-minute stream is offered for download', async () => {
  const input = await page.$('#file-input');
  const start = Date.now();
  await input.uploadFile(stream('three-minutes'));
  await page.waitForSelector('#file-list li[data-state="ready"] .file-download:not([hidden])', { timeout: 30000 });
  // Reported, not judged: the time depends on the machine (see web/tests/bench.js).
  console.log(`# three minutes ready in ${Date.now() - start} ms, worker start-up included`);
});

test('every stream loaded through the file input becomes quen2wav\'s wave file', async () => {
  const input = await page.$('#file-input');
  const others = decodable.filter((name) => name !== 'three-minutes');
  await input.uploadFile(...others.map(stream), ...refused.map(stream));
  await page.waitForFunction((count) =>
    document.querySelectorAll('#file-list li:not([data-state="decoding"])').length === count,
  { timeout: 30000 }, decodable.length + refused.length);

  for (const name of decodable) {
    const item = await entryOf(name);
    assert.equal(await item.evaluate((li) => li.dataset.state), 'ready', name);
    const samples = (expected[name].length - 44) / 2;
    const length = await item.$eval('.file-length', (s) => ({ text: s.textContent, title: s.title }));
    assert.equal(length.text, minutesSeconds(samples), `${name}: the length shown`);
    assert.match(length.title, new RegExp(`\\b${samples} samples`), `${name}: the samples on hover`);

    const link = await item.$('.file-download');
    assert.equal(await link.evaluate((a) => a.getAttribute('download')), `${name}.wav`);
    await link.click();
    const saved = fs.readFileSync(await waitForDownload(`${name}.wav`));
    assert.ok(saved.equals(expected[name]),
      `${name}: the download (${saved.length} bytes) is not quen2wav's file (${expected[name].length} bytes)`);
  }
});

test('a file dropped on the page joins the list and decodes', async () => {
  const bytes = Array.from(fs.readFileSync(stream('two-records')));
  const before = await page.$$eval('#file-list li', (items) => items.length);
  await page.evaluate((content) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(content)], 'dropped.quen'));
    const target = document.querySelector('h1');
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
    }
  }, bytes);
  await page.waitForFunction((count) => {
    const items = document.querySelectorAll('#file-list li');
    return items.length === count && items[count - 1].dataset.state !== 'decoding';
  }, { timeout: 10000 }, before + 1);
  const item = await entryOf('dropped');
  assert.equal(await item.evaluate((li) => li.dataset.state), 'ready');
  assert.equal(await item.$eval('.file-length', (s) => s.title), `${(expected['two-records'].length - 44) / 2} samples`);
});

test('refused streams show a message on the page and throw nothing', async () => {
  for (const name of refused) {
    const item = await entryOf(name);
    const shown = await item.evaluate((li) => ({
      state: li.dataset.state,
      message: li.querySelector('.file-error').textContent,
      visible: !li.querySelector('.file-error').hidden,
      download: !li.querySelector('.file-download').hidden,
    }));
    assert.equal(shown.state, 'error', name);
    assert.ok(shown.visible && shown.message.length > 10, `${name}: a visible message`);
    assert.equal(shown.download, false, `${name}: nothing to download`);
  }
  assert.match(await (await entryOf('empty')).$eval('.file-error', (p) => p.textContent), /empty/i);
  assert.match(await (await entryOf('no-whole-record')).$eval('.file-error', (p) => p.textContent), /record/i);
  assert.match(await (await entryOf('beyond-two-gib')).$eval('.file-error', (p) => p.textContent), /too large/i);
  assert.deepEqual(pageErrors, []);
});

test('the waveform shows each pixel column\'s lowest and highest sample', async () => {
  await (await entryOf('random-records')).$eval('.file-name', (b) => b.click());
  await page.waitForFunction(() => document.getElementById('player-name').textContent === 'random-records.quen');
  // Every opaque pixel's rows, per column: the waveform (and the playhead,
  // at column 0 while the position is 0).
  const drawn = await page.$eval('#waveform', (canvas) => {
    const { width, height } = canvas;
    const pixels = canvas.getContext('2d').getImageData(0, 0, width, height).data;
    const columns = [];
    for (let x = 0; x < width; ++x) {
      let top = -1;
      let bottom = -1;
      for (let y = 0; y < height; ++y) {
        if (pixels[(y * width + x) * 4 + 3] === 255) {
          if (top < 0) top = y;
          bottom = y;
        }
      }
      columns.push([top, bottom]);
    }
    return { width, height, columns };
  });
  const wave = expected['random-records'];
  const samples = (wave.length - 44) / 2;
  const value = (i) => wave.readInt16LE(44 + 2 * i);
  let wrong = 0;
  const skipped = 4;  // the playhead's columns
  for (let x = skipped; x < drawn.width; ++x) {
    const first = Math.floor(x * samples / drawn.width);
    const end = Math.max(Math.floor((x + 1) * samples / drawn.width), first + 1);
    let low = Infinity;
    let high = -Infinity;
    for (let i = first; i < end; ++i) {
      low = Math.min(low, value(i));
      high = Math.max(high, value(i));
    }
    const rowOf = (v) => (drawn.height / 2) * (1 - v / 32768);
    const [top, bottom] = drawn.columns[x];
    if (Math.abs(top - rowOf(high)) > 1.5 || Math.abs(bottom + 1 - rowOf(low)) > 1.5) ++wrong;
  }
  assert.equal(wrong, 0, `columns whose drawn extent is not their samples' (of ${drawn.width - skipped})`);
});

test('Play runs an AudioContext and moves the playhead; Space pauses and plays', async () => {
  await (await entryOf('three-minutes')).$eval('.file-name', (b) => b.click());
  await page.waitForFunction(() => document.getElementById('player-name').textContent === 'three-minutes.quen');
  await page.click('#play');
  await page.waitForFunction(() => document.getElementById('play').textContent === 'Pause');
  const context = await page.evaluate(() => {
    const c = window.__contexts.at(-1);
    return c && { state: c.state, rate: c.sampleRate };
  });
  assert.ok(context, 'an AudioContext was made');
  await page.waitForFunction(() => window.__contexts.at(-1).state === 'running', { timeout: 5000 });
  const first = await sliderValue();
  await new Promise((resolve) => setTimeout(resolve, 600));
  const later = await sliderValue();
  assert.ok(later > first + 0.2 * kSampleRate, `the playhead moves while playing (${first} -> ${later})`);

  await page.focus('#waveform');
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.getElementById('play').textContent === 'Play');
  const paused = await sliderValue();
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal(await sliderValue(), paused, 'the playhead stays while paused');
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.getElementById('play').textContent === 'Pause');
  await page.click('#play');
  await page.waitForFunction(() => document.getElementById('play').textContent === 'Play');
});

test('clicking, dragging and keys on the waveform move the playhead', async () => {
  const samples = (expected['three-minutes'].length - 44) / 2;
  const box = await (await page.$('#waveform')).boundingBox();
  const at = (fraction) => [box.x + fraction * box.width, box.y + box.height / 2];
  const near = (value, fraction, what) =>
    assert.ok(Math.abs(value - fraction * samples) <= samples / box.width + 1, `${what}: ${value} for ${fraction}`);

  await page.mouse.click(...at(0.75));
  near(await sliderValue(), 0.75, 'a click');
  const playhead = await page.$eval('#waveform', (canvas) => {
    const x = Number(canvas.getAttribute('aria-valuenow')) / Number(canvas.getAttribute('aria-valuemax')) * canvas.width;
    const pixel = (px) => Array.from(canvas.getContext('2d').getImageData(Math.floor(px), 0, 1, 1).data);
    return { at: pixel(x + 1), before: pixel(x - 40) };
  });
  assert.notDeepEqual(playhead.at, playhead.before, 'the playhead is drawn where it is');
  assert.equal(playhead.at[3], 255, 'the playhead is opaque at the top of its column');

  await page.mouse.move(...at(0.2));
  await page.mouse.down();
  await page.mouse.move(...at(0.3), { steps: 4 });
  await page.mouse.move(...at(0.4), { steps: 4 });
  await page.mouse.up();
  near(await sliderValue(), 0.4, 'a drag');

  await page.focus('#waveform');
  await page.keyboard.press('End');
  assert.equal(await sliderValue(), samples, 'End');
  await page.keyboard.press('Home');
  assert.equal(await sliderValue(), 0, 'Home');
  await page.keyboard.press('ArrowRight');
  assert.equal(await sliderValue(), 5 * kSampleRate, 'ArrowRight: 5 seconds on');
  assert.equal(await page.$eval('#position', (s) => s.textContent), '0:05');
});

test('a screenshot of the demo tune, for the README', async () => {
  await (await entryOf('demo-tune')).$eval('.file-name', (b) => b.click());
  await page.waitForFunction(() => document.getElementById('player-name').textContent === 'demo-tune.quen');
  const box = await (await page.$('#waveform')).boundingBox();
  await page.mouse.click(box.x + 0.4 * box.width, box.y + box.height / 2);
  await page.evaluate(() => document.activeElement.blur());
  const file = path.join(options.out, 'web-player.png');
  await page.screenshot({ path: file, fullPage: true });
  assert.ok(fs.statSync(file).size > 0);
});

test('the page follows a dark scheme and fits a phone\'s width', async () => {
  const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  const light = await background();
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
  const dark = await background();
  assert.notEqual(dark, light);
  await page.setViewport({ width: 360, height: 800 });
  await page.waitForFunction(() => document.getElementById('waveform').width <= 360 * devicePixelRatio);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, `no sideways scrolling at 360 px (${overflow} px too wide)`);
  await page.screenshot({ path: path.join(options.out, 'web-player-phone-dark.png'), fullPage: true });
});

test('the page asked nothing of any other server and logged no error', async () => {
  const foreign = pageRequests.filter((url) => !url.startsWith(server.url) && !/^(blob|data):/.test(url));
  assert.deepEqual(foreign, []);
  // The worker's module and the core were among the requests seen.
  for (const file of ['decode-worker.js', 'quen-core.js', 'quen-core.wasm']) {
    assert.ok(server.requests.includes(`/${file}`), `${file} was served`);
  }
  assert.deepEqual(pageErrors, []);
});
