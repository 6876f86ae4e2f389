// A large upload through tus from the app, against the same file through the single-request upload,
// in Debian's Chromium against the real reference service on loopback (SQLite and local files).
// Each run uploads the file both ways, in alternating order: once picked in the app's own file
// input (above 8 MiB the app sends it through tus), once sent by the page as the app sends a small
// file, one multipart POST through XMLHttpRequest. The clock runs from handing the file to the page
// until the service holds it (the app: the listing after the upload shows it; the POST: its answer is in). The
// file made is deleted after each upload. Prints both medians and the throughput of tus against
// the single request (the single request's time over tus's; goal at least 0.8).
// Usage: node bench/ui/tus_upload.mjs [MiB, default 1024] [runs, default 3]
import { randomBytes } from 'node:crypto';
import { mkdtemp, open, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startEnvironment } from '../../tests/e2e/harness/environment.mjs';
import { row, signIn, waitForListing } from '../../tests/e2e/harness/page-actions.mjs';

const MIB = Number(process.argv[2] ?? 1024);
const RUNS = Number(process.argv[3] ?? 3);
const GOAL = 0.8;
const ACCOUNT = { email: 'banco@nuvora.test', password: 'Banco-di-prova-88', quota: 8 * MIB * 1024 * 1024 };
const NAME = 'banco.bin';

const env = await startEnvironment(ACCOUNT);
const { page } = env;
const scratch = await mkdtemp(path.join(tmpdir(), 'redar-tus-bench-'));
const file = path.join(scratch, NAME);

/** Writes `mib` MiB of random bytes. */
async function writeFile(target, mib) {
  const handle = await open(target, 'w');
  for (let i = 0; i < mib; i += 1) await handle.write(randomBytes(1024 * 1024));
  await handle.close();
}

async function deleteUploaded() {
  const item = (await env.api.list()).files.find((f) => f.name === NAME);
  if (!item) throw new Error(`the upload made no file: ${JSON.stringify((await env.api.list()).files)} ${await page.locator('body').innerText()}`);
  if (Number(item.size) !== MIB * 1024 * 1024) throw new Error(`the file holds ${item.size} bytes`);
  const res = await fetch(`${env.directOrigin}/api/redar/files/${item.uid}`, { method: 'DELETE', headers: { Authorization: `Bearer ${env.api.token}` } });
  if (res.status !== 204) throw new Error(`deleting answered ${res.status}`);
  // The next upload through the app is over when its row shows: none may show before.
  await page.getByTitle('Aggiorna', { exact: true }).click();
  await waitForListing(page, 0);
}

/** Through the app: its file input, then until the strip is gone. */
async function throughApp() {
  // The input keeps its last choice, and the same file picked again is no change: empty it first.
  await page.locator('input[type=file]:not(#bench-input)').setInputFiles([]);
  await waitForListing(page, 0);
  const started = performance.now();
  await page.locator('input[type=file]:not(#bench-input)').setInputFiles(file);
  await row(page, NAME).waitFor({ timeout: 600000 }).catch(async (e) => {
    throw new Error(`${e.message}\n${await page.locator('body').innerText()}`);
  });
  return performance.now() - started;
}

/** One multipart POST from the page, as the app sends a file of 8 MiB or less. */
async function singleRequest(input) {
  const started = performance.now();
  await input.setInputFiles(file);
  const status = await page.evaluate(async ({ url }) => {
    const picked = document.getElementById('bench-input').files[0];
    const form = new FormData();
    form.append('file', picked, picked.name);
    const xhr = new XMLHttpRequest();
    xhr.open('POST', url);
    xhr.setRequestHeader('Authorization', `Bearer ${localStorage.getItem('nuvora_token')}`);
    const done = new Promise((resolve) => {
      xhr.onload = () => resolve(xhr.status);
      xhr.onerror = () => resolve(0);
    });
    xhr.send(form);
    return done;
  }, { url: `${env.serviceOrigin}/api/redar/files` });
  if (status !== 201) throw new Error(`the single-request upload answered ${status}`);
  return performance.now() - started;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

try {
  await writeFile(file, MIB);
  await env.api.signIn(ACCOUNT.email, ACCOUNT.password);
  await page.goto(env.pageOrigin);
  await signIn(page, ACCOUNT.email, ACCOUNT.password);
  await waitForListing(page, 0);
  await page.evaluate(() => {
    const input = document.createElement('input');
    input.type = 'file';
    input.id = 'bench-input';
    input.hidden = true;
    document.body.append(input);
  });
  const input = page.locator('#bench-input');
  const times = { tus: [], single: [] };
  for (let run = 0; run < RUNS; run += 1) {
    const order = run % 2 === 0 ? ['tus', 'single'] : ['single', 'tus'];
    for (const way of order) {
      const ms = way === 'tus' ? await throughApp() : await singleRequest(input);
      await deleteUploaded();
      times[way].push(ms);
      console.log(`run ${run + 1} ${way.padEnd(6)} ${(ms / 1000).toFixed(2)} s  ${(MIB / (ms / 1000)).toFixed(0)} MiB/s`);
    }
  }
  const tus = median(times.tus);
  const single = median(times.single);
  console.log(`${MIB} MiB, median of ${RUNS}: tus from the app ${(tus / 1000).toFixed(2)} s, single request ${(single / 1000).toFixed(2)} s`);
  console.log(`throughput of tus against the single request: ${(single / tus).toFixed(3)} (goal at least ${GOAL})`);
} finally {
  await rm(scratch, { recursive: true, force: true });
  await env.teardown();
}
