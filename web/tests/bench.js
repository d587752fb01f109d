// How long the page takes to offer a stream for play and download in
// headless Chromium, from the moment the file is chosen on a freshly loaded
// page (the worker's start-up may fall inside) until its download link is
// there, side by side with quen2wav's whole process on the same stream,
// round after round. Prints the median and range of each, and their ratio.
//   NODE_PATH=.../node_modules node bench.js --site DIR --quen2wav PATH \
//     --chromium PATH --stream FILE.quen [--rounds N]
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const { serveFolder } = require('./serve');

function parseOptions(args) {
  const result = { rounds: '10' };
  for (let i = 0; i < args.length; i += 2) result[args[i].replace(/^--/, '')] = args[i + 1];
  for (const name of ['site', 'quen2wav', 'chromium', 'stream']) {
    if (!result[name]) {
      console.error(`bench.js: missing --${name}`);
      process.exit(2);
    }
  }
  return result;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const summary = (values) =>
  `median ${median(values).toFixed(0)} ms (${Math.min(...values).toFixed(0)} to ${Math.max(...values).toFixed(0)})`;

async function pageRound(browser, url, stream) {
  const page = await browser.newPage();
  await page.goto(url, { waitUntil: 'load' });
  const input = await page.$('#file-input');
  const start = performance.now();
  await input.uploadFile(stream);
  await page.waitForSelector('#file-list li[data-state="ready"] .file-download:not([hidden])', { timeout: 60000 });
  const elapsed = performance.now() - start;
  await page.close();
  return elapsed;
}

function converterRound(quen2wav, stream, out) {
  const start = performance.now();
  const result = spawnSync(quen2wav, ['--force', stream, '-o', out]);
  const elapsed = performance.now() - start;
  if (result.status !== 0) throw new Error(`quen2wav failed: ${result.stderr}`);
  return elapsed;
}

async function main() {
  const options = parseOptions(process.argv.slice(2));
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'quen-web-bench-'));
  const server = await serveFolder(options.site);
  const browser = await puppeteer.launch({
    executablePath: options.chromium,
    headless: true,
    args: ['--no-sandbox', '--no-first-run', '--disable-background-networking', '--disable-dev-shm-usage'],
  });
  try {
    const pageTimes = [];
    const converterTimes = [];
    const ratios = [];
    for (let round = 0; round < Number(options.rounds); ++round) {
      const pageTime = await pageRound(browser, server.url, options.stream);
      const converterTime = converterRound(options.quen2wav, options.stream, path.join(scratch, 'out.wav'));
      pageTimes.push(pageTime);
      converterTimes.push(converterTime);
      ratios.push(pageTime / converterTime);
    }
    console.log(`stream: ${path.basename(options.stream)}, ${options.rounds} rounds`);
    console.log(`page, file chosen to download offered: ${summary(pageTimes)}`);
    console.log(`quen2wav, whole process:               ${summary(converterTimes)}`);
    console.log(`page / quen2wav, per round: median ${median(ratios).toFixed(1)} ` +
                `(${Math.min(...ratios).toFixed(1)} to ${Math.max(...ratios).toFixed(1)})`);
  } finally {
    await browser.close();
    await server.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
