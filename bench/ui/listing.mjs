// Time from pressing "Aggiorna" to the drawn listing in Debian's Chromium, for listings of 100,
// 10,000 and 50,000 items, each against the 100-item time measured in the same run; then the
// renderer's memory growth between the 100-item and the 50,000-item listing, next to the memory
// that the parsed listing data takes by itself.
// The built UI document (production) is served as the host serves it; a small loopback server
// answers the drive requests with a synthetic listing of the size asked for, so that what is
// measured is the document's own work (fetch, JSON, state, drawing), not the service's.
// Usage: node bench/ui/listing.mjs [runs] [warm-up runs]
// REDAR_BENCH_REPO names another checkout (with node_modules) to build the document from, so that
// an earlier version can be measured with this script.
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { freeLoopbackPort } from '../../tests/e2e/harness/ports.mjs';
import { buildUiBundle } from '../../tests/e2e/harness/ui-bundle.mjs';
import { startPageServer } from '../../tests/e2e/harness/page-server.mjs';
import { listingBody } from './listingData.mjs';

const RUNS = Number(process.argv[2] ?? 5);
const WARMUP = Number(process.argv[3] ?? 1);
const SIZES = [100, 10000, 50000];
const GOALS = { 10000: 2, 50000: 4 };

const here = fileURLToPath(new URL('.', import.meta.url));
const repo = process.env.REDAR_BENCH_REPO ? resolve(process.env.REDAR_BENCH_REPO) : resolve(here, '..', '..');
const root = mkdtempSync(join(tmpdir(), 'redar-listing-bench-'));

const bodies = new Map(SIZES.map((n) => [n, Buffer.from(JSON.stringify(listingBody(n)))]));
let current = SIZES[0];

const [apiPort, pagePort] = await Promise.all([freeLoopbackPort(), freeLoopbackPort()]);
const apiOrigin = `http://127.0.0.1:${apiPort}`;
const pageOrigin = `http://127.0.0.1:${pagePort}`;

// Every GET under /api/redar/files answers the listing of the current size; the start-up probe too.
const api = createServer((req, res) => {
  const cors = {
    'Access-Control-Allow-Origin': pageOrigin,
    'Access-Control-Allow-Headers': 'Authorization, Content-Type',
    'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE',
  };
  if (req.method === 'OPTIONS') {
    res.writeHead(204, cors).end();
  } else if (req.method === 'GET' && req.url.startsWith('/api/redar/files')) {
    res.writeHead(200, { ...cors, 'Content-Type': 'application/json' }).end(bodies.get(current));
  } else {
    res.writeHead(404, cors).end();
  }
});
await new Promise((r) => api.listen(apiPort, '127.0.0.1', r));

const bundle = await buildUiBundle({ repoRoot: repo, serviceOrigin: apiOrigin, outDir: join(root, 'dist') });
const pages = await startPageServer({ bundle, serviceOrigin: apiOrigin, port: pagePort });
const profile = join(root, 'profile');
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  viewport: { width: 1100, height: 720 },
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--enable-precise-memory-info'],
});

/** The pids of this process's descendants (Chromium's browser, zygotes, renderers...). */
function descendants() {
  const children = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(pid));
    } catch {
      // the process ended meanwhile
    }
  }
  const found = [];
  const walk = (pid) => (children.get(pid) ?? []).forEach((c) => { found.push(c); walk(c); });
  walk(process.pid);
  return found;
}

/** RSS and PSS (KiB) summed over the renderer processes of the browser this script started. */
function rendererMemory() {
  let rss = 0;
  let pss = 0;
  for (const pid of descendants()) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    } catch {
      // the process ended meanwhile
    }
  }
  return { rss, pss };
}

try {
  const page = context.pages()[0] ?? (await context.newPage());
  await page.addInitScript(() => localStorage.setItem('nuvora_token', 'bench-token'));
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  await page.goto(pageOrigin);
  await page.getByText(`${current} elementi`, { exact: true }).waitFor({ timeout: 30000 });

  /** Presses "Aggiorna" and resolves to the milliseconds until the listing of `n` is drawn. */
  const timeRefresh = (n) =>
    page.evaluate(async (count) => {
      const button = document.querySelector('button[title="Aggiorna"]');
      const status = [...document.querySelectorAll('span')].find((s) => /^\d+ elementi$/.test(s.textContent));
      const area = document.querySelector('table').parentElement;
      // The area holds the table beside its live region; "Caricamento..." takes the table's place.
      const hasTable = () => area.querySelector(':scope > table') !== null;
      let sawLoading = false;
      const watcher = new MutationObserver(() => {
        if (!hasTable()) sawLoading = true;
      });
      watcher.observe(area, { childList: true });
      const drawn = () => sawLoading && status.textContent === `${count} elementi` && hasTable();
      const started = performance.now();
      button.click();
      // Checked once per frame; the clock stops after the frame that shows the table is painted.
      await new Promise((done) => {
        const check = () => (drawn() ? setTimeout(done, 0) : requestAnimationFrame(check));
        requestAnimationFrame(check);
      });
      const ms = performance.now() - started;
      watcher.disconnect();
      return ms;
    }, n);

  /** The listing's request and JSON parse alone, in the same page, for comparison. */
  const timeFetch = () =>
    page.evaluate(async (url) => {
      const started = performance.now();
      const body = await (await fetch(url, { headers: { Authorization: 'Bearer bench-token' } })).json();
      const ms = performance.now() - started;
      return body.files.length > 0 ? ms : -1;
    }, `${apiOrigin}/api/redar/files`);

  const times = new Map(SIZES.map((n) => [n, []]));
  const fetchTimes = new Map(SIZES.map((n) => [n, []]));
  for (let run = -WARMUP; run < RUNS; run += 1) {
    // Rotate the order so that no size always follows the same one; runs below 0 are warm-ups.
    const order = SIZES.map((_, i) => SIZES[(i + Math.max(run, 0)) % SIZES.length]);
    for (const n of order) {
      // "Aggiorna" in a listing of the same size: the listing on screen is of n items too.
      current = n;
      await timeRefresh(n);
      const ms = await timeRefresh(n);
      const fetchMs = await timeFetch();
      if (run >= 0) {
        times.get(n).push(ms);
        fetchTimes.get(n).push(fetchMs);
      }
    }
  }

  /** Memory once the listing of `n` is drawn and the heap collected. */
  async function memoryAt(n) {
    current = n;
    await timeRefresh(n);
    await page.waitForTimeout(500);
    await cdp.send('HeapProfiler.collectGarbage');
    await page.waitForTimeout(200);
    const { metrics } = await cdp.send('Performance.getMetrics');
    const metric = (name) => metrics.find((m) => m.name === name)?.value ?? 0;
    return { heap: metric('JSHeapUsedSize'), nodes: metric('Nodes'), ...rendererMemory() };
  }
  const small = await memoryAt(100);
  const large = await memoryAt(50000);

  // The listing data by itself: the same response parsed and held, measured on the JS heap.
  await cdp.send('HeapProfiler.collectGarbage');
  const before = (await cdp.send('Runtime.getHeapUsage')).usedSize;
  await page.evaluate(async (url) => {
    window.__benchData = await (await fetch(url, { headers: { Authorization: 'Bearer bench-token' } })).json();
  }, `${apiOrigin}/api/redar/files`);
  await cdp.send('HeapProfiler.collectGarbage');
  const dataHeap = (await cdp.send('Runtime.getHeapUsage')).usedSize - before;

  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const base = median(times.get(100));
  const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;
  console.log(`"Aggiorna" to drawn listing in Chromium, median of ${RUNS} runs (baseline: 100 items)`);
  for (const n of SIZES) {
    const t = median(times.get(n));
    const goal = GOALS[n] ? `   (goal: at most ${GOALS[n]})` : '';
    console.log(`  ${String(n).padStart(6)} items ${t.toFixed(1).padStart(9)} ms  ratio ${(t / base).toFixed(2)}${goal}`);
  }
  console.log('the request and JSON parse alone (no drawing), for comparison:');
  for (const n of SIZES) {
    console.log(`  ${String(n).padStart(6)} items ${median(fetchTimes.get(n)).toFixed(1).padStart(9)} ms`);
  }
  console.log('memory at 50,000 items against 100 items (after a collection):');
  console.log(`  JS heap        ${mib(small.heap)} -> ${mib(large.heap)}  growth ${mib(large.heap - small.heap)}`);
  console.log(`  listing data   ${mib(dataHeap)} on the JS heap when parsed and held by itself (${mib(bodies.get(50000).length)} of JSON)`);
  console.log(`  heap growth / data  ${((large.heap - small.heap) / dataHeap).toFixed(2)}`);
  console.log(`  DOM nodes      ${small.nodes} -> ${large.nodes}`);
  console.log(`  renderer RSS   ${mib(small.rss * 1024)} -> ${mib(large.rss * 1024)}  growth ${mib((large.rss - small.rss) * 1024)}`);
  console.log(`  renderer PSS   ${mib(small.pss * 1024)} -> ${mib(large.pss * 1024)}  growth ${mib((large.pss - small.pss) * 1024)}`);
} finally {
  await context.close();
  await pages.close();
  api.close();
  rmSync(root, { recursive: true, force: true });
}
