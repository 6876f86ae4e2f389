// Render time of a listing drawn whole (at most 200 items: longer listings are windowed, see
// listing.mjs) in Debian's Chromium: the listing component (React, production build) against plain
// DOM code building the same table. Each run draws into a fresh container and stops the clock once
// style and layout are done; the medians are compared.
// Usage: node bench/ui/render.mjs [items] [runs]
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'vite';

const ITEMS = Number(process.argv[2] ?? 200);
if (!(ITEMS > 0 && ITEMS <= 200)) throw new Error('the table draws every row only up to 200 items: give at most 200');
const RUNS = Number(process.argv[3] ?? 9);
const WARMUP = 2;

const here = fileURLToPath(new URL('.', import.meta.url));
const repo = resolve(here, '..', '..');
const out = mkdtempSync(join(tmpdir(), 'redar-render-bench-'));
const profile = mkdtempSync(join(tmpdir(), 'redar-render-profile-'));

await build({
  configFile: join(repo, 'ui', 'vite.config.ts'),
  root: join(here, 'render'),
  logLevel: 'warn',
  mode: 'production',
  build: { outDir: join(out, 'site'), emptyOutDir: true, minify: true },
});

const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run',
  ],
});

try {
  const page = context.pages()[0] ?? (await context.newPage());
  const types = { '.html': 'text/html', '.js': 'text/javascript' };
  await page.route('http://bench.invalid/**', (route) => {
    const path = new URL(route.request().url()).pathname;
    const file = join(out, 'site', path === '/' ? 'index.html' : path);
    route.fulfill({ status: 200, contentType: types[extname(file)] ?? 'application/octet-stream', body: readFileSync(file) });
  });
  await page.goto('http://bench.invalid/');
  await page.waitForFunction(() => 'bench' in window);

  const react = [];
  const dom = [];
  let shapes;
  for (let i = 0; i < WARMUP + RUNS; i += 1) {
    // Alternate the order so neither side always runs on a freshly collected heap.
    const pair = i % 2 === 0 ? ['react', 'dom'] : ['dom', 'react'];
    const results = {};
    for (const kind of pair) {
      results[kind] = await page.evaluate(([k, n]) => window.bench[k](n), [kind, ITEMS]);
    }
    if (i >= WARMUP) {
      react.push(results.react.ms);
      dom.push(results.dom.ms);
    }
    shapes = results;
  }
  if (shapes.react.elements !== shapes.dom.elements || shapes.react.text !== shapes.dom.text) {
    throw new Error(`the two tables differ: ${shapes.react.elements} and ${shapes.dom.elements} elements`);
  }

  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const r = median(react);
  const d = median(dom);
  console.log(`listing of ${ITEMS} items, ${shapes.react.elements} elements, median of ${RUNS} runs`);
  console.log(`react component  ${r.toFixed(1).padStart(8)} ms`);
  console.log(`plain DOM        ${d.toFixed(1).padStart(8)} ms`);
  console.log(`ratio            ${(r / d).toFixed(2).padStart(8)}   (goal: at most 2)`);
} finally {
  await context.close();
  rmSync(out, { recursive: true, force: true });
  rmSync(profile, { recursive: true, force: true });
}
