// Folder uploads and resumable uploads in Debian's Chromium against the real reference service
// behind a recording loopback proxy: a folder dropped from the desktop and one picked with "Carica
// cartella" arrive whole (tree and bytes), into a folder of the same name where there is one; a
// large upload goes on after the service was killed and started again on its data directory; the
// strip's "Annulla" ends a tus upload on the service and drops a small one; a reload in the middle
// of a large upload offers to resume it, takes only the same file, and finishes it. axe-core checks
// the strip with its cancel button and the resume offer.
// Run: node tests/e2e/uploads.test.mjs (REDAR_SERVICE_BIN names the service executable).
// The steps share one page and account and run in order; after a failure the rest are skipped.
import { describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { mkdir, mkdtemp, readFile, rm, utimes, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { suiteEnvironment } from './harness/suite.mjs';
import { flowSteps } from './harness/steps.mjs';
import { row, eventually, waitForListing, signIn, dropFromDesktop } from './harness/page-actions.mjs';

const ACCOUNT = { email: 'cartelle@nuvora.test', password: 'corretta-Batteria-47', quota: 1024 * 1024 * 1024 };
const LARGE = 40 * 1024 * 1024; // above the 8 MiB from which uploads go through tus
const UPLOADS_PATH = '/api/redar/uploads';
const NO_ANSWER = /ERR_(EMPTY_RESPONSE|CONNECTION_(RESET|CLOSED|REFUSED))|status of 409/;
const AXE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../node_modules/axe-core/axe.min.js');

let env;
let page;
let scratch;

const step = flowSteps(() => env?.recorder, { timeout: 90000 });
const messageArea = () => page.locator('[role=status]').last();
const strip = () => page.locator('[role=status]').first();
const tusRequests = (method) => env.proxy.requests(method, UPLOADS_PATH);
const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');
const storedRecords = () => page.evaluate(() => JSON.parse(localStorage.getItem('nuvora_uploads') ?? '[]'));

/** Writes a tree ({ name: text | Buffer | subtree }) under `dir`. */
async function writeTree(dir, tree) {
  await mkdir(dir, { recursive: true });
  for (const [name, node] of Object.entries(tree)) {
    if (typeof node === 'string' || Buffer.isBuffer(node)) await writeFile(path.join(dir, name), node);
    else await writeTree(path.join(dir, name), node);
  }
}

/** What the service holds under folder `parentId` (null: the root): names to content hashes, folders to their trees. */
async function serviceTree(parentId) {
  const { files } = await env.api.list(parentId ? { parentId } : {});
  const tree = {};
  for (const item of files) tree[item.name] = item.type === 'folder' ? await serviceTree(item.uid) : item.contentHash;
  return tree;
}

/** The tree written to disk, in the form serviceTree gives. */
function hashedTree(tree) {
  return Object.fromEntries(Object.entries(tree).map(([name, node]) =>
    [name, typeof node === 'string' || Buffer.isBuffer(node) ? sha(Buffer.from(node)) : hashedTree(node)]));
}

async function itemBytes(uid) {
  const { body } = await env.api.get(`/files/${uid}`);
  return Buffer.from(await (await fetch(body.downloadUrl)).arrayBuffer());
}

/** The service's answer to a HEAD of tus upload `url` (its path on the service). */
async function tusHead(url) {
  const res = await fetch(`${env.directOrigin}${new URL(url, env.directOrigin).pathname}`, {
    method: 'HEAD', headers: { Authorization: `Bearer ${env.api.token}`, 'Tus-Resumable': '1.0.0' },
  });
  return { status: res.status, offset: res.headers.get('upload-offset') };
}

/** The Upload-Offset the last PATCH went out with. */
function lastPatchOffset() {
  const { rawHeaders } = tusRequests('PATCH').at(-1);
  return Number(rawHeaders[rawHeaders.findIndex((h) => h.toLowerCase() === 'upload-offset') + 1]);
}

/**
 * That the upload of `name` went on where it stood (no upload created after the `posts` there were
 * before it, the last PATCH from part-way) and made one file with exactly `bytes`, its record gone.
 */
async function assertResumedWhole(name, bytes, posts) {
  assert.equal(tusRequests('POST').length, posts + 1, 'a second upload was created');
  const resumedAt = lastPatchOffset();
  assert.ok(resumedAt > 0 && resumedAt < bytes.length, `the upload went on from ${resumedAt}`);
  const stem = name.replace(/\.[^.]*$/, '');
  const items = (await env.api.list()).files.filter((f) => f.name.startsWith(stem));
  assert.deepEqual(items.map((f) => f.name), [name]);
  assert.equal(sha(await itemBytes(items[0].uid)), sha(bytes));
  assert.deepEqual(await storedRecords(), []);
}

/** axe-core's WCAG 2.1 AA violations inside `selector`, as "rule: target" lines. */
async function axeViolations(selector) {
  await page.evaluate(await readFile(AXE, 'utf8'));
  return page.evaluate(async (context) => {
    const result = await window.axe.run(context, { runOnly: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] });
    return result.violations.flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')}`));
  }, selector);
}

describe('folder uploads and resumable uploads, in Chromium against the reference service', () => {
  before(async () => {
    scratch = await mkdtemp(path.join(tmpdir(), 'redar-e2e-uploads-'));
  });
  after(() => rm(scratch, { recursive: true, force: true }));
  suiteEnvironment(ACCOUNT, { proxy: true, recordDialogs: true }, (started) => {
    env = started;
    page = started.page;
  });

  step('set-up: a folder "Foto" with one photo already there, signed in', async () => {
    const foto = await env.api.createFolder('Foto');
    await env.api.upload('vecchia.jpg', 'vecchia', foto.uid);
    await page.goto(env.pageOrigin);
    await signIn(page, ACCOUNT.email, ACCOUNT.password);
    await waitForListing(page, 1);
  });

  step('a dropped folder goes up whole into the folder of its name; the strip counts the files and bytes of the whole tree', async () => {
    const dropped = {
      Foto: { 'nuova.jpg': randomBytes(300000), estate: { 'mare.jpg': randomBytes(5000), sera: { 'luna.jpg': randomBytes(100) } } },
      'sciolto.txt': 'sciolto',
    };
    await writeTree(path.join(scratch, 'drop'), dropped);
    // Held part-way: the tree's last file (siblings by name: "estate" and what it holds come first).
    const held = env.proxy.holdNext((req) => req.method === 'POST' && req.url === '/api/redar/files'
      && Number(req.headers['content-length']) > 100000, 100000);
    await dropFromDesktop(page, ['Foto', 'sciolto.txt'].map((n) => path.join(scratch, 'drop', n)));
    const release = await held;
    // The bar counts the bytes of the whole tree (305,107: 298 KB), of which the first three files' 5,107 are sent.
    const bar = page.getByRole('progressbar', { name: '4/4: nuova.jpg' });
    await bar.waitFor();
    await eventually(async () => assert.match(await bar.getAttribute('aria-valuetext'), /^([1-9]|[1-9]\d)%, [\d.]+ KB \/ 298 KB$/));
    release();
    await strip().getByText(/\d\/4: /).waitFor({ state: 'detached' });
    await waitForListing(page, 2);
    const expected = hashedTree(dropped);
    expected.Foto['vecchia.jpg'] = sha(Buffer.from('vecchia'));
    assert.deepEqual(await serviceTree(null), expected);
    assert.doesNotMatch(await messageArea().textContent(), /non/);
  });

  step('"Carica cartella" picks a folder and sends its whole tree into the current folder', async () => {
    const picked = { Progetti: { 'piano.txt': 'piano', bozze: { 'a.md': '# a', 'b.md': randomBytes(20000) }, vuota: {} } };
    await writeTree(path.join(scratch, 'pick'), picked);
    await row(page, 'Foto').dblclick();
    await waitForListing(page, 3);
    const chooser = page.waitForEvent('filechooser');
    // The listing's own menu, outside the rows.
    const area = await page.locator('table').evaluate((t) => {
      const box = t.parentElement.getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.bottom - 10 };
    });
    await page.mouse.click(area.x, area.y, { button: 'right' });
    await page.getByRole('menuitem', { name: 'Carica cartella' }).click();
    await (await chooser).setFiles(path.join(scratch, 'pick', 'Progetti'));
    await row(page, 'Progetti').waitFor();
    await waitForListing(page, 4);
    const foto = (await env.api.list()).files.find((f) => f.name === 'Foto');
    const progetti = (await env.api.list({ parentId: foto.uid })).files.find((f) => f.name === 'Progetti');
    // The picker lists files only: an empty folder does not come across.
    delete picked.Progetti.vuota;
    assert.deepEqual(await serviceTree(progetti.uid), hashedTree(picked.Progetti));
    await page.getByTitle('Home', { exact: true }).click();
    await waitForListing(page, 2);
  });

  step('a large upload goes on after the service is killed and started again, with its bytes whole and one item', async () => {
    const bytes = randomBytes(LARGE);
    await writeFile(path.join(scratch, 'grande.bin'), bytes);
    const posts = tusRequests('POST').length;
    // Past 16 MiB, by when the service has made what arrived durable.
    const held = env.proxy.holdNext((req) => req.method === 'PATCH', 20 * 1024 * 1024);
    await page.locator('input[type=file]').setInputFiles(path.join(scratch, 'grande.bin'));
    const release = await held;
    await page.waitForTimeout(500);
    for (let i = 0; i < 12; i += 1) env.recorder.allowOnce(NO_ANSWER);
    await env.service.kill('SIGKILL');
    await page.waitForTimeout(1500); // the page's first retries meet no service
    await env.startServiceAgain();
    release();
    await row(page, 'grande.bin').waitFor({ timeout: 60000 });
    env.recorder.take(); // the unanswered retries, in whatever number Chromium logged them
    await assertResumedWhole('grande.bin', bytes, posts);
  });

  step('"Annulla" on the strip ends a tus upload on the service: no item, the upload gone; axe finds nothing on the strip', async () => {
    await writeFile(path.join(scratch, 'annullato.bin'), randomBytes(LARGE));
    const held = env.proxy.holdNext((req) => req.method === 'PATCH', 4 * 1024 * 1024);
    await page.locator('input[type=file]').setInputFiles(path.join(scratch, 'annullato.bin'));
    const release = await held;
    const [record] = await storedRecords();
    assert.equal(record.name, 'annullato.bin');
    assert.deepEqual(await axeViolations('[role=status]'), []);
    await page.getByRole('button', { name: 'Annulla caricamento' }).click();
    // The proxy reads again, so it notices that the page dropped the request, and so does the service.
    release();
    await messageArea().getByText('Caricamento annullato', { exact: true }).waitFor();
    // A DELETE that meets the cut PATCH still being written is refused with 409, and tried again.
    const ends = tusRequests('DELETE').filter((r) => r.url === new URL(record.url).pathname).map((r) => r.status);
    assert.equal(ends.at(-1), 204, `DELETE answered ${ends}`);
    assert.ok(ends.slice(0, -1).every((status) => status === 409), `DELETE answered ${ends}`);
    assert.equal((await tusHead(record.url)).status, 404);
    assert.deepEqual(await storedRecords(), []);
    await waitForListing(page, 3);
    assert.equal(await row(page, 'annullato.bin').count(), 0);
    env.recorder.take();
  });

  step('"Annulla" drops a small upload whose answer has not come: no item', async () => {
    // The proxy reads the whole body from the page but gives the service only part of it.
    const held = env.proxy.holdNext((req) => req.method === 'POST' && req.url === '/api/redar/files'
      && req.headers['content-type']?.startsWith('multipart/'), 64 * 1024, { keepReading: true });
    const posts = env.proxy.requests('POST', '/api/redar/files').length;
    await page.locator('input[type=file]').setInputFiles({ name: 'piccolo.bin', mimeType: 'application/octet-stream', buffer: randomBytes(1024 * 1024) });
    const release = await held;
    await page.getByRole('button', { name: 'Annulla caricamento' }).click();
    await messageArea().getByText('Caricamento annullato', { exact: true }).waitFor();
    await page.waitForTimeout(300); // for the proxy to see the page's connection go, and cut the service's
    release();
    await waitForListing(page, 3);
    const [sent] = env.proxy.requests('POST', '/api/redar/files').slice(posts);
    assert.equal(sent.bodyBytes.length > 1024 * 1024, true, 'the page had sent the whole body');
    await page.waitForTimeout(300);
    assert.equal(sent.status, undefined, 'the service answered the request');
    assert.equal((await env.api.list()).files.some((f) => f.name === 'piccolo.bin'), false);
    env.recorder.take();
  });

  step('after a reload in the middle of a large upload, the app offers to resume it, takes only the same file, and finishes it', async () => {
    const bytes = randomBytes(LARGE);
    const file = path.join(scratch, 'ripreso.bin');
    await writeFile(file, bytes);
    const posts = tusRequests('POST').length;
    const held = env.proxy.holdNext((req) => req.method === 'PATCH', 20 * 1024 * 1024);
    await page.locator('input[type=file]').setInputFiles(file);
    const release = await held;
    for (let i = 0; i < 4; i += 1) env.recorder.allowOnce(NO_ANSWER);
    await page.reload();
    release();
    const offer = page.getByRole('region', { name: /^Caricamenti interrotti: ripreso\.bin \(40 MB\)\. Per riprenderli scegli di nuovo gli stessi file\.$/ });
    await offer.waitFor();
    assert.deepEqual(await axeViolations('[role=region]'), []);

    // A file of the same name that was changed since is not taken.
    const changed = path.join(scratch, 'altro', 'ripreso.bin');
    await mkdir(path.dirname(changed));
    await writeFile(changed, bytes);
    await utimes(changed, new Date(), new Date(Date.now() + 60000));
    let chooser = page.waitForEvent('filechooser');
    await offer.getByRole('button', { name: 'Riprendi…' }).click();
    await (await chooser).setFiles(changed);
    await messageArea().getByText(/^Il file scelto non è quello interrotto/).waitFor();
    assert.equal(await offer.isVisible(), true);

    chooser = page.waitForEvent('filechooser');
    await offer.getByRole('button', { name: 'Riprendi…' }).click();
    await (await chooser).setFiles(file);
    await offer.waitFor({ state: 'detached' });
    await row(page, 'ripreso.bin').waitFor({ timeout: 60000 });
    env.recorder.take();
    await assertResumedWhole('ripreso.bin', bytes, posts);
  });
});
