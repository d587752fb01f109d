// The page: files in (input or drop), decoded by the worker, listed with
// their length and wave download; the chosen one drawn as a waveform and
// played through Web Audio, with a playhead that can be moved.
'use strict';

const kSampleRate = 44100;
const kHeaderBytes = 44;
const kArrowStepSeconds = 5;
const kPageStepSeconds = 30;

// m:ss of a count of samples, whole seconds rounded down; minutes go past 59.
function formatTime(samples) {
  const seconds = Math.floor(samples / kSampleRate);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

// "song.quen" is saved as "song.wav"; a name without that ending keeps it.
function waveName(name) {
  const base = name.replace(/\.quen$/i, '');
  return `${base || 'decoded'}.wav`;
}

const elements = {
  input: document.getElementById('file-input'),
  list: document.getElementById('file-list'),
  noFiles: document.getElementById('no-files'),
  announce: document.getElementById('announce'),
  player: document.getElementById('player'),
  name: document.getElementById('player-name'),
  canvas: document.getElementById('waveform'),
  play: document.getElementById('play'),
  position: document.getElementById('position'),
  duration: document.getElementById('duration'),
  message: document.getElementById('player-message'),
};

function announce(text) {
  elements.announce.textContent = text;
}

// A problem with the chosen file's playback, shown under its controls.
function showPlayerMessage(text) {
  elements.message.textContent = text;
  elements.message.hidden = !text;
}

// ---- Decoding: one worker, files in the order they were given -------------

const entries = new Map();  // id -> entry of the file list
let nextId = 1;
let worker = null;

function startWorker() {
  worker = new Worker('decode-worker.js');
  worker.onmessage = (event) => onWorkerMessage(event.data);
  worker.onerror = (event) => {
    event.preventDefault();
    for (const entry of entries.values()) {
      if (entry.state === 'decoding') showError(entry, `The decoder could not run: ${event.message || 'unknown error'}`);
    }
  };
}

function onWorkerMessage(message) {
  const entry = entries.get(message.id);
  if (!entry) return;
  if (message.type === 'start') {
    entry.samples = message.samples;
    showLength(entry);
  } else if (message.type === 'progress') {
    entry.progress.value = message.done / message.samples;
  } else if (message.type === 'done') {
    try {
      finishEntry(entry, message.wave, message.samples);
    } catch (error) {
      showError(entry, `This stream is too large for this browser's memory (${error.name}).`);
    }
  } else if (message.type === 'error') {
    showError(entry, message.message);
  }
}

function addFile(file) {
  const entry = makeEntry(file.name);
  entries.set(entry.id, entry);
  elements.list.append(entry.item);
  elements.noFiles.hidden = true;
  file.arrayBuffer().then(
    (bytes) => worker.postMessage({ id: entry.id, bytes }, [bytes]),
    (error) => showError(entry, `This file could not be read (${error.name}): it may be too large for this browser's memory.`));
}

function addFiles(files) {
  for (const file of files) addFile(file);
}

// ---- The file list ----------------------------------------------------------

function makeEntry(name) {
  const id = nextId++;
  const item = document.createElement('li');
  item.className = 'file';
  item.dataset.state = 'decoding';

  const choose = document.createElement('button');
  choose.type = 'button';
  choose.className = 'file-name';
  choose.textContent = name;
  choose.disabled = true;
  choose.setAttribute('aria-label', `Show ${name}`);

  const length = document.createElement('span');
  length.className = 'file-length';
  length.textContent = '…';

  const progress = document.createElement('progress');
  progress.max = 1;
  progress.value = 0;
  progress.setAttribute('aria-label', `Decoding ${name}`);

  const download = document.createElement('a');
  download.className = 'file-download';
  download.download = waveName(name);
  download.textContent = 'Download WAV';
  download.hidden = true;
  download.setAttribute('aria-label', `Download ${download.download}`);

  const error = document.createElement('p');
  error.className = 'file-error';
  error.setAttribute('role', 'alert');
  error.hidden = true;

  item.append(choose, length, progress, download, error);
  const entry = { id, name, item, choose, length, progress, download, error, state: 'decoding',
                  samples: 0, values: null, audioBuffer: null };
  choose.addEventListener('click', () => select(entry));
  return entry;
}

function showLength(entry) {
  entry.length.textContent = formatTime(entry.samples);
  entry.length.title = `${entry.samples} samples`;
}

function finishEntry(entry, wave, samples) {
  const link = URL.createObjectURL(new Blob([wave], { type: 'audio/wav' }));
  entry.state = 'ready';
  entry.item.dataset.state = 'ready';
  entry.samples = samples;
  entry.values = new Int16Array(wave, kHeaderBytes, samples);
  showLength(entry);
  entry.progress.hidden = true;
  entry.download.href = link;
  entry.download.hidden = false;
  entry.choose.disabled = false;
  announce(`${entry.name} is ready: ${formatTime(samples)}.`);
  if (!current) select(entry);
}

function showError(entry, text) {
  entry.state = 'error';
  entry.item.dataset.state = 'error';
  entry.progress.hidden = true;
  entry.length.textContent = '';
  entry.error.textContent = text;
  entry.error.hidden = false;
}

// ---- The player: the chosen file ---------------------------------------------

let current = null;     // the entry shown
let position = 0;       // the playhead, in samples, while paused
let context = null;     // the AudioContext, made on the first Play
let source = null;      // the playing AudioBufferSourceNode, or null
let startedAt = 0;      // context time at which sample 0 would have played
let frameRequest = 0;

function select(entry) {
  if (entry.state !== 'ready' || entry === current) return;
  stop();
  if (current) current.item.removeAttribute('aria-current');
  current = entry;
  entry.item.setAttribute('aria-current', 'true');
  position = 0;
  showPlayerMessage('');
  elements.player.hidden = false;
  elements.name.textContent = entry.name;
  elements.duration.textContent = formatTime(entry.samples);
  elements.canvas.setAttribute('aria-valuemax', String(entry.samples));
  waveformImage = null;
  render();
}

function playing() {
  return source !== null;
}

// The playhead now, in samples.
function currentPosition() {
  if (!playing()) return position;
  const played = Math.floor((context.currentTime - startedAt) * kSampleRate);
  return Math.min(Math.max(played, 0), current.samples);
}

function makeContext() {
  // A context at the stream's rate plays it as it is; a browser that only
  // runs its own rate resamples the buffer instead.
  try {
    return new AudioContext({ sampleRate: kSampleRate });
  } catch {
    return new AudioContext();
  }
}

function audioBufferOf(entry) {
  if (entry.audioBuffer) return entry.audioBuffer;
  const buffer = context.createBuffer(1, entry.samples, kSampleRate);
  const channel = buffer.getChannelData(0);
  const values = entry.values;
  for (let i = 0; i < values.length; ++i) channel[i] = values[i] / 32768;
  entry.audioBuffer = buffer;
  return buffer;
}

let resuming = false;   // true while the context is asked to run

async function play() {
  if (!current || playing() || resuming) return;
  if (!context) context = makeContext();
  if (context.state === 'suspended') {
    resuming = true;
    try {
      await context.resume();
    } finally {
      resuming = false;
    }
  }
  if (position >= current.samples) position = 0;
  let buffer;
  try {
    buffer = audioBufferOf(current);
  } catch (error) {
    showPlayerMessage(`${current.name} is too long to play in this browser (${error.name}); it can still be downloaded.`);
    return;
  }
  const node = context.createBufferSource();
  node.buffer = buffer;
  node.connect(context.destination);
  node.onended = () => {
    if (source !== node) return;
    source = null;
    position = 0;
    render();
  };
  startedAt = context.currentTime - position / kSampleRate;
  node.start(0, position / kSampleRate);
  source = node;
  render();
}

function stop() {
  if (!playing()) return;
  position = currentPosition();
  const node = source;
  source = null;
  node.onended = null;
  node.stop();
}

function pause() {
  stop();
  render();
}

// Starts playing; a browser that refuses sound says why on the page.
function startPlaying() {
  play().catch((error) => showPlayerMessage(`This browser cannot play sound here: ${error.message || error.name}`));
}

function togglePlay() {
  if (playing()) pause();
  else startPlaying();
}

function seek(sample) {
  if (!current) return;
  const target = Math.min(Math.max(Math.round(sample), 0), current.samples);
  const wasPlaying = playing();
  stop();
  position = target;
  if (wasPlaying && target < current.samples) startPlaying();
  else render();
}

// ---- Drawing ---------------------------------------------------------------

let waveformImage = null;  // the waveform alone, drawn once per file and size

function themeColor(name) {
  return getComputedStyle(elements.canvas).getPropertyValue(name).trim();
}

// Fits the canvas's pixels to its size on screen; true when they changed.
function fitCanvas() {
  const canvas = elements.canvas;
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
  const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
  if (canvas.width === width && canvas.height === height) return false;
  canvas.width = width;
  canvas.height = height;
  return true;
}

// The lowest and highest sample of every pixel column: each column covers
// its share of the samples, at least one.
function drawWaveform(entry, width, height) {
  const image = document.createElement('canvas');
  image.width = width;
  image.height = height;
  const g = image.getContext('2d');
  g.fillStyle = themeColor('--wave');
  const values = entry.values;
  const middle = height / 2;
  const scale = height / 2 / 32768;
  for (let column = 0; column < width; ++column) {
    const first = Math.min(Math.floor(column * values.length / width), values.length - 1);
    const end = Math.max(Math.floor((column + 1) * values.length / width), first + 1);
    let low = values[first];
    let high = low;
    for (let i = first + 1; i < end; ++i) {
      const v = values[i];
      if (v < low) low = v;
      else if (v > high) high = v;
    }
    const top = Math.floor(middle - high * scale);
    const bottom = Math.ceil(middle - low * scale);
    g.fillRect(column, top, 1, Math.max(1, bottom - top));
  }
  return image;
}

// Draws the waveform when there is none. While the canvas is being
// resized the last one is stretched, and drawn again from the samples once
// the size has settled: an hour of sound takes a while to scan.
const kRedrawDelayMs = 150;
let redrawTimer = 0;

function updateWaveform() {
  const canvas = elements.canvas;
  const resized = fitCanvas();
  if (!waveformImage) {
    waveformImage = drawWaveform(current, canvas.width, canvas.height);
  } else if (resized) {
    clearTimeout(redrawTimer);
    redrawTimer = setTimeout(() => {
      waveformImage = null;
      render();
    }, kRedrawDelayMs);
  }
}

function render() {
  cancelAnimationFrame(frameRequest);
  frameRequest = 0;
  if (!current) return;
  const canvas = elements.canvas;
  updateWaveform();
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, canvas.width, canvas.height);
  g.drawImage(waveformImage, 0, 0, canvas.width, canvas.height);

  const at = currentPosition();
  const x = Math.min(Math.floor(at / current.samples * canvas.width), canvas.width - 1);
  g.fillStyle = themeColor('--played');
  g.fillRect(0, 0, x, canvas.height);
  g.fillStyle = themeColor('--playhead');
  g.fillRect(x, 0, Math.max(2, Math.round(window.devicePixelRatio || 1) * 2), canvas.height);

  elements.position.textContent = formatTime(at);
  elements.canvas.setAttribute('aria-valuenow', String(at));
  elements.canvas.setAttribute('aria-valuetext', `${formatTime(at)} of ${formatTime(current.samples)}`);
  elements.play.textContent = playing() ? 'Pause' : 'Play';
  if (playing()) frameRequest = requestAnimationFrame(render);
}

// ---- Input -------------------------------------------------------------------

function sampleAtPointer(event) {
  const box = elements.canvas.getBoundingClientRect();
  const fraction = Math.min(Math.max((event.clientX - box.left) / box.width, 0), 1);
  return fraction * current.samples;
}

function onPointerDown(event) {
  if (!current || event.button !== 0) return;
  elements.canvas.setPointerCapture(event.pointerId);
  elements.canvas.focus();
  seek(sampleAtPointer(event));
}

function onPointerMove(event) {
  if (current && elements.canvas.hasPointerCapture(event.pointerId)) seek(sampleAtPointer(event));
}

function onSliderKey(event) {
  if (!current) return;
  const steps = {
    ArrowLeft: -kArrowStepSeconds, ArrowDown: -kArrowStepSeconds,
    ArrowRight: kArrowStepSeconds, ArrowUp: kArrowStepSeconds,
    PageDown: -kPageStepSeconds, PageUp: kPageStepSeconds,
  };
  if (event.key in steps) seek(currentPosition() + steps[event.key] * kSampleRate);
  else if (event.key === 'Home') seek(0);
  else if (event.key === 'End') seek(current.samples);
  else return;
  event.preventDefault();
}

// Space plays and pauses, except where it already means something: on a
// button, a link or the file input it presses that control.
function onDocumentKey(event) {
  if (event.key !== ' ' || event.repeat || event.altKey || event.ctrlKey || event.metaKey) return;
  if (event.target.closest('button, a, input, select, textarea')) return;
  if (!current) return;
  event.preventDefault();
  togglePlay();
}

function watchDrops() {
  const hasFiles = (event) => event.dataTransfer && Array.from(event.dataTransfer.types).includes('Files');
  document.addEventListener('dragover', (event) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
    document.body.classList.add('dropping');
  });
  document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) document.body.classList.remove('dropping');
  });
  document.addEventListener('drop', (event) => {
    document.body.classList.remove('dropping');
    if (!hasFiles(event)) return;
    event.preventDefault();
    addFiles(event.dataTransfer.files);
  });
}

function start() {
  startWorker();
  elements.input.addEventListener('change', () => {
    addFiles(elements.input.files);
    elements.input.value = '';
  });
  watchDrops();
  elements.play.addEventListener('click', togglePlay);
  elements.canvas.addEventListener('pointerdown', onPointerDown);
  elements.canvas.addEventListener('pointermove', onPointerMove);
  elements.canvas.addEventListener('keydown', onSliderKey);
  document.addEventListener('keydown', onDocumentKey);
  new ResizeObserver(() => render()).observe(elements.canvas);
  window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
    waveformImage = null;
    render();
  });
}

start();
