// What the main view says about work under way and work that failed, in Debian's Chromium against
// the real reference service behind a recording loopback proxy: the upload request on the wire is
// the one fetch sends for the same form, the progress bar while an upload is held part-way, and
// the short failure messages. Run: node tests/e2e/feedback.test.mjs.
// The steps share one page and account and run in order; after a failure the rest are skipped.
import { describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { suiteEnvironment } from './harness/suite.mjs';
import { flowSteps } from './harness/steps.mjs';
import { row, eventually, waitForListing, signIn, createFolder, storedToken, dropFromDesktop } from './harness/page-actions.mjs';

const ACCOUNT = { email: 'avvisi@nuvora.test', password: 'corretta-Batteria-45', quota: 64 * 1024 * 1024 };
const BIG = 24 * 1024 * 1024;
const STATUS_LOG = (status) => new RegExp(`Failed to load resource: the server responded with a status of ${status}`);
const NO_ANSWER = /ERR_(EMPTY_RESPONSE|CONNECTION_(RESET|CLOSED|REFUSED))/;

let env;
let page;
let scratch;

const step = flowSteps(() => env?.recorder, { timeout: 90000, problems: 'console errors, page errors, policy violations or dialogs' });

const FILES_PATH = '/api/redar/files';
const uploadsSeen = () => env.proxy.requests('POST', FILES_PATH);
const listingsSeen = () => env.proxy.requests('GET', `${FILES_PATH}?`).length;
const messageArea = () => page.locator('[role=status]').last();

/** A request as it came off the wire, with the multipart boundary replaced by a fixed word. */
function normalised(request) {
  const type = request.rawHeaders[request.rawHeaders.findIndex((h) => h.toLowerCase() === 'content-type') + 1];
  const boundary = /boundary=(.+)$/.exec(type)?.[1];
  assert.ok(boundary, `no multipart boundary in ${type}`);
  const swap = (text) => text.split(boundary).join('BOUNDARY');
  const headers = [];
  for (let i = 0; i < request.rawHeaders.length; i += 2) headers.push(`${request.rawHeaders[i]}: ${swap(request.rawHeaders[i + 1])}`);
  return { method: request.method, url: request.url, headers, body: swap(request.bodyBytes.toString('latin1')) };
}

/** Sends `file` the way the page sent uploads before it reported progress: fetch with the form. */
async function referenceUpload({ name, mimeType, buffer }, parentId) {
  return page.evaluate(async ({ url, token, name, mimeType, bytes, parentId }) => {
    const form = new FormData();
    const file = new File([new Uint8Array(bytes)], name, { type: mimeType });
    form.append('file', file, file.name);
    if (parentId) form.append('parentId', parentId);
    const headers = new Headers();
    headers.set('Authorization', `Bearer ${token}`);
    return (await fetch(url, { method: 'POST', body: form, headers })).status;
  }, { url: `${env.serviceOrigin}${FILES_PATH}`, token: await storedToken(page), name, mimeType, bytes: [...buffer], parentId });
}

/** Positions of the parts of the view that must not move when a message shows. */
function layout() {
  return page.evaluate(() => ['table', 'input[placeholder="Cerca..."]'].map((s) => JSON.stringify(document.querySelector(s)?.getBoundingClientRect()))
    .concat(JSON.stringify([...document.querySelectorAll('button')].at(-1).getBoundingClientRect())));
}

describe('progress and failure messages, in Chromium against the reference service', () => {
  before(async () => {
    scratch = await mkdtemp(path.join(tmpdir(), 'redar-e2e-files-'));
  });
  after(() => rm(scratch, { recursive: true, force: true }));
  suiteEnvironment(ACCOUNT, { proxy: true, recordDialogs: true }, (started) => {
    env = started;
    page = started.page;
  });

  step('set-up: signed in through the proxy, one folder', async () => {
    await page.goto(env.pageOrigin);
    await signIn(page, ACCOUNT.email, ACCOUNT.password);
    await waitForListing(page, 0);
    await createFolder(page, 'Cartella');
    await waitForListing(page, 1);
  });

  step('an upload goes on the wire exactly as fetch sends the same form: at the root and in a folder', async () => {
    const folderUid = (await env.api.list()).files[0].uid;
    const cases = [
      { file: { name: 'uno.txt', mimeType: 'text/plain', buffer: randomBytes(3000) }, parentId: null, count: 2 },
      { file: { name: 'due è.png', mimeType: 'image/png', buffer: randomBytes(5000) }, parentId: folderUid, count: 1 },
    ];
    for (const { file, parentId, count } of cases) {
      if (parentId) {
        await row(page, 'Cartella').dblclick();
        await waitForListing(page, 0);
      }
      const before = uploadsSeen().length;
      await page.locator('input[type=file]').setInputFiles(file);
      await row(page, file.name).waitFor();
      await waitForListing(page, count);
      assert.equal(await referenceUpload(file, parentId), 201);
      const [sent, reference] = uploadsSeen().slice(before);
      assert.equal(sent.status, 201);
      assert.deepEqual(normalised(sent), normalised(reference));
      assert.ok(normalised(sent).body.includes(file.buffer.toString('latin1')), 'the file bytes are not in the body');
    }
    await page.getByTitle('Home', { exact: true }).click();
    await waitForListing(page, 3);
  });

  step('a held upload shows its progress: the strip text, a progress bar and the bytes sent of the total', async () => {
    const bigPath = path.join(scratch, 'grande.bin');
    await writeFile(bigPath, randomBytes(BIG));
    // A file this large goes through the resumable uploads: its bytes travel in a PATCH.
    const held = env.proxy.holdNext((req) => req.method === 'PATCH', 2 * 1024 * 1024);
    await page.locator('input[type=file]').setInputFiles(bigPath);
    const release = await held;
    const bar = page.getByRole('progressbar', { name: '1/1: grande.bin' });
    const readBar = async () => ({
      value: Number(await bar.getAttribute('aria-valuenow')),
      text: await bar.getAttribute('aria-valuetext'),
      shown: await bar.locator('xpath=following-sibling::span[1]').textContent(),
    });
    let seen;
    await eventually(async () => {
      seen = await readBar();
      assert.ok(seen.value >= 5 && seen.value < 100, `value ${seen.value}`);
    });
    assert.match(seen.shown, /^\d+(\.\d)? MB \/ 24 MB$/);
    assert.equal(seen.text, `${seen.value}%, ${seen.shown}`);
    assert.deepEqual([await bar.getAttribute('aria-valuemin'), await bar.getAttribute('aria-valuemax')], ['0', '100']);
    await page.waitForTimeout(500);
    assert.ok((await readBar()).value < 100, 'the bar reached the end while the body was held');
    // The strip sits in a polite live region.
    assert.equal(await bar.evaluate((el) => el.closest('[role=status]')?.textContent.startsWith('1/1: grande.bin')), true);

    release();
    await row(page, 'grande.bin').waitFor();
    await waitForListing(page, 4);
    assert.equal(await bar.count(), 0);
    const stored = (await env.api.list()).files.find((f) => f.name === 'grande.bin');
    assert.equal(Number(stored.size), BIG);
  });

  step('an upload refused for lack of space says so for a few seconds, in the live region, without moving the view', async () => {
    const used = Number((await env.api.list()).storage.used);
    await env.setQuota(used + 1024);
    const layoutBefore = await layout();
    const listingsBefore = listingsSeen();
    env.recorder.allowOnce(STATUS_LOG(413));
    await page.locator('input[type=file]').setInputFiles({ name: 'troppo.bin', mimeType: 'application/octet-stream', buffer: randomBytes(64 * 1024) });
    const message = messageArea().getByText('Caricamento non riuscito: spazio esaurito', { exact: true });
    await message.waitFor();
    await eventually(() => assert.equal(listingsSeen(), listingsBefore + 1, 'no listing after the refused upload'));
    await waitForListing(page, 4);
    assert.equal(await message.isVisible(), true);
    assert.deepEqual(await layout(), layoutBefore, 'the message moved the view');
    assert.equal(await row(page, 'troppo.bin').count(), 0);
    const shownAt = Date.now();
    await message.waitFor({ state: 'detached', timeout: 9000 });
    assert.ok(Date.now() - shownAt > 2000, 'the message went away at once');
    assert.equal(await messageArea().textContent(), '');
    await env.setQuota(ACCOUNT.quota);
  });

  step('other refusals: "Caricamento non riuscito" for an upload, "Operazione non riuscita" for another change', async () => {
    // The open folder is removed behind the page's back: the upload into it is refused.
    await row(page, 'Cartella').dblclick();
    await waitForListing(page, 2); // the picked file and its reference copy
    const folder = (await env.api.list()).files.find((f) => f.name === 'Cartella');
    const removed = await fetch(`${env.directOrigin}${FILES_PATH}/${folder.uid}`, { method: 'DELETE', headers: { Authorization: `Bearer ${env.api.token}` } });
    assert.equal(removed.status, 204);
    env.recorder.allowOnce(/Failed to load resource: the server responded with a status of 4\d\d/);
    env.recorder.allowOnce(STATUS_LOG(404)); // the closing listing of the folder that is gone
    await page.locator('input[type=file]').setInputFiles({ name: 'orfano.txt', mimeType: 'text/plain', buffer: randomBytes(10) });
    await messageArea().getByText('Caricamento non riuscito', { exact: true }).waitFor();
    assert.ok(uploadsSeen().at(-1).status >= 400);

    // An item removed behind the page's back cannot go to the trash.
    await page.getByTitle('Home', { exact: true }).click();
    await waitForListing(page, 3);
    const uno = (await env.api.list()).files.find((f) => f.name === 'uno.txt');
    await fetch(`${env.directOrigin}${FILES_PATH}/${uno.uid}`, { method: 'DELETE', headers: { Authorization: `Bearer ${env.api.token}` } });
    env.recorder.allowOnce(STATUS_LOG(404));
    await row(page, 'uno.txt').getByTitle('Cestina', { exact: true }).click();
    await messageArea().getByText('Operazione non riuscita', { exact: true }).waitFor();
    await row(page, 'uno.txt').waitFor({ state: 'detached' }); // the closing listing still came
    await waitForListing(page, 2);
  });

  step('a dropped folder goes up with what it holds, and so do the files dropped with it, without a message', async () => {
    const dropped = path.join(scratch, 'trascinati');
    await mkdir(path.join(dropped, 'Cartella trascinata'), { recursive: true });
    await writeFile(path.join(dropped, 'Cartella trascinata', 'dentro.txt'), 'dentro');
    await writeFile(path.join(dropped, 'sciolto.txt'), 'sciolto');
    const before = uploadsSeen().length;
    await dropFromDesktop(page, ['Cartella trascinata', 'sciolto.txt'].map((n) => path.join(dropped, n)));
    await row(page, 'Cartella trascinata').waitFor();
    await row(page, 'sciolto.txt').waitFor();
    await waitForListing(page, 4);
    const sent = uploadsSeen().slice(before).map((r) => /filename="([^"]*)"/.exec(r.bodyBytes.toString('latin1'))?.[1]);
    assert.deepEqual(sent.filter(Boolean), ['sciolto.txt', 'dentro.txt']);
    const folder = (await env.api.list()).files.find((f) => f.name === 'Cartella trascinata');
    assert.deepEqual((await env.api.list({ parentId: folder.uid })).files.map((f) => f.name), ['dentro.txt']);
    // (The previous step's message may still be on screen.)
    assert.doesNotMatch(await messageArea().textContent(), /Caricamento|cartelle/);
  });

  step('a change that gets no answer: "Servizio non raggiungibile", and no listing after it', async () => {
    env.proxy.setUnreachable(true);
    for (let i = 0; i < 4; i += 1) env.recorder.allowOnce(NO_ANSWER);
    const listingsBefore = listingsSeen();
    await row(page, 'grande.bin').getByTitle('Preferiti', { exact: true }).click();
    await messageArea().getByText('Servizio non raggiungibile', { exact: true }).waitFor();
    await page.waitForTimeout(300);
    assert.equal(listingsSeen(), listingsBefore);
    env.proxy.setUnreachable(false);
    env.recorder.take(); // the unanswered requests, allowed above in whatever number Chromium logged them
  });
});
