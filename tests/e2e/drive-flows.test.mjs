// End-to-end flows of the UI document in Debian's Chromium against the real reference service.
// Run: node tests/e2e/drive-flows.test.mjs (REDAR_SERVICE_BIN names the service executable).
// The steps share one browser page and one account and run in order; once a step fails the
// ones after it are skipped, since they build on its outcome.
import { describe } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { suiteEnvironment } from './harness/suite.mjs';
import { flowSteps } from './harness/steps.mjs';
import {
  row, eventually, waitForListing, signIn, createFolder, search, dropFiles, nextOpenedUrl, storedToken,
} from './harness/page-actions.mjs';

const ACCOUNT = { email: 'e2e@nuvora.test', password: 'corretta-Batteria-42', quota: 5 * 1024 * 1024 };
const QUOTA_TEXT = '5 MB';
// Sizes chosen so that every figure on screen is exact: 1.5 KB + 2.5 KB + 6 KB = 10 KB.
const PICKED = [
  { name: 'alpha.txt', mimeType: 'text/plain', buffer: randomBytes(1536) },
  { name: 'beta image.png', mimeType: 'image/png', buffer: randomBytes(2560) },
];
const DROPPED = { name: 'gamma.bin', mimeType: 'application/octet-stream', buffer: randomBytes(6144) };
// Chromium logs every answer with an error status on the console; only these steps expect one.
const UNAUTHORISED_LOG = /Failed to load resource: the server responded with a status of 40[013]/;
const TOO_LARGE_LOG = /Failed to load resource: the server responded with a status of 413/;

let env;
let page;

const step = flowSteps(() => env?.recorder);

describe('Nuvora Redar in Chromium against the reference service', () => {
  suiteEnvironment(ACCOUNT, {}, (started) => {
    env = started;
    page = started.page;
  });

  step('sign-in refuses a wrong password, accepts the right one, and a reload probes the stored token', async () => {
    await page.goto(env.pageOrigin);
    await page.getByText('Il tuo cloud storage sicuro').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Accedi' }).isDisabled(), true, 'button enabled with empty fields');

    env.recorder.allowOnce(UNAUTHORISED_LOG);
    await signIn(page, ACCOUNT.email, 'password-sbagliata');
    await page.getByText('Email o password errati', { exact: true }).waitFor();
    assert.equal(await storedToken(page), null);

    await signIn(page, ACCOUNT.email, ACCOUNT.password);
    await page.getByText('Nessun file', { exact: true }).waitFor();
    await waitForListing(page, 0);
    await page.getByText('Aggiornato').waitFor();
    const token = await storedToken(page);
    assert.ok(token, 'no nuvora_token after signing in');
    assert.equal((await env.api.get('/files', token)).status, 200, 'the stored token is not accepted by the service');

    const mark = env.serviceRequests.length;
    await page.reload();
    await page.getByText('Nessun file', { exact: true }).waitFor();
    const sent = env.serviceRequests.slice(mark).map((r) => `${r.method} ${r.url}`);
    assert.ok(sent.includes(`GET ${env.serviceOrigin}/api/redar/files`), `no session probe among ${sent}`);
    assert.ok(!sent.some((r) => r.includes('/api/auth/login')), 'the reload signed in again');
    assert.equal(await storedToken(page), token);
  });

  step('folders are created and opened, and the breadcrumb leads back', async () => {
    await createFolder(page, 'Progetti');
    await row(page, 'Progetti').waitFor();
    await waitForListing(page, 1);

    await row(page, 'Progetti').dblclick();
    await page.getByText('Nessun file', { exact: true }).waitFor();
    await createFolder(page, 'Bozze');
    await row(page, 'Bozze').dblclick();
    await page.getByText('Nessun file', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Bozze', exact: true }).waitFor();

    await page.getByRole('button', { name: 'Progetti', exact: true }).click();
    await row(page, 'Bozze').waitFor();
    await waitForListing(page, 1);

    const root = await env.api.list();
    const progetti = root.files.find((f) => f.name === 'Progetti');
    assert.equal(progetti?.type, 'folder');
    assert.equal(progetti._count.children, 1);
    const inside = await env.api.list({ parentId: progetti.uid });
    assert.deepEqual(inside.files.map((f) => [f.name, f.type]), [['Bozze', 'folder']]);
    assert.deepEqual(inside.breadcrumb.map((b) => b.name).slice(-1), ['Progetti']);
  });

  step('files picked and dropped are uploaded into the open folder and counted against the quota', async () => {
    const uploads = () => env.serviceRequests.filter((r) => r.method === 'POST' && r.url.endsWith('/api/redar/files'));
    const before = uploads().length;
    await page.locator('input[type=file]').setInputFiles(
      PICKED.map(({ name, mimeType, buffer }) => ({ name, mimeType, buffer })));
    await row(page, 'beta image.png').waitFor();
    await row(page, 'alpha.txt').waitFor();
    assert.equal(uploads().length - before, 2, 'one request per picked file');

    await dropFiles(page, [DROPPED]);
    await row(page, 'gamma.bin').waitFor();
    await waitForListing(page, 4);

    for (const [name, size] of [['alpha.txt', '1.5 KB'], ['beta image.png', '2.5 KB'], ['gamma.bin', '6 KB'], ['Bozze', '0']]) {
      await row(page, name).getByText(size, { exact: true }).waitFor();
    }
    const root = await env.api.list();
    const progetti = itemNamed(root, 'Progetti');
    const listing = await env.api.list({ parentId: progetti.uid });
    for (const f of [...PICKED, DROPPED]) {
      const item = itemNamed(listing, f.name);
      assert.equal(Number(item?.size), f.buffer.length, `${f.name} stored with the wrong size`);
      assert.equal(item.type, 'file');
    }
    assert.equal(Number(listing.storage.used), 10240);
    await page.getByText(`10 KB / ${QUOTA_TEXT}`, { exact: true }).waitFor();
    await page.getByText(`${listing.storage.percentage}%`, { exact: true }).waitFor();

    // A file larger than the space left is refused and nothing of it is stored or shown.
    // The file goes in from disk: handing the browser a buffer of this size can take seconds on a busy machine.
    env.recorder.allowOnce(TOO_LARGE_LOG);
    const bigDir = mkdtempSync(join(tmpdir(), 'redar-e2e-'));
    const bigFile = join(bigDir, 'troppo.bin');
    writeFileSync(bigFile, randomBytes(ACCOUNT.quota));
    const slow = { timeout: 60000 };
    const refused = page.waitForResponse(
      (r) => r.request().method() === 'POST' && r.url().endsWith('/api/redar/files'), slow);
    const relisted = page.waitForResponse(
      (r) => r.request().method() === 'GET' && r.url().includes('/api/redar/files?'), slow);
    try {
      await page.locator('input[type=file]').setInputFiles(bigFile, slow);
      assert.equal((await refused).status(), 413);
      await relisted;
    } finally {
      rmSync(bigDir, { recursive: true, force: true });
    }
    await waitForListing(page, 4);
    assert.equal(await row(page, 'troppo.bin').count(), 0);
    const after = await env.api.list({ parentId: progetti.uid });
    assert.equal(after.files.length, 4);
    assert.equal(Number(after.storage.used), 10240);
    await page.getByText(`10 KB / ${QUOTA_TEXT}`, { exact: true }).waitFor();
  });

  step('download links carry the uploaded bytes and the file name, without the session token', async () => {
    const token = await storedToken(page);
    const cases = [
      { file: PICKED[0], open: () => row(page, 'alpha.txt').getByTitle('Scarica', { exact: true }).click(), disposition: "filename*=UTF-8''alpha.txt" },
      { file: PICKED[1], open: () => row(page, 'beta image.png').dblclick(), disposition: "filename*=UTF-8''beta%20image.png" },
    ];
    for (const { file, open, disposition } of cases) {
      await open();
      const url = await nextOpenedUrl(page);
      assert.ok(!url.includes(token), 'the download address carries the session token');
      const res = await fetch(url);
      assert.equal(res.status, 200, `${file.name}: ${url}`);
      assert.ok(Buffer.from(await res.arrayBuffer()).equals(file.buffer), `${file.name}: bytes differ`);
      assert.ok(res.headers.get('content-disposition')?.includes(disposition), res.headers.get('content-disposition'));
      assert.match(res.headers.get('content-type') ?? '', new RegExp(`^${file.mimeType}`));
    }
    // A download neither lists again nor leaves the folder.
    await waitForListing(page, 4);
  });

  step('search finds items in every folder, ignoring case, and favourites are marked', async () => {
    await page.getByTitle('Home', { exact: true }).click();
    await row(page, 'Progetti').waitFor();
    await waitForListing(page, 1);

    await search(page, 'ALPHA');
    await row(page, 'alpha.txt').waitFor();
    await waitForListing(page, 1);

    const nameCellIcons = () => row(page, 'alpha.txt').locator('td').first().locator('svg').count();
    const iconsBefore = await nameCellIcons();
    await row(page, 'alpha.txt').getByTitle('Preferiti', { exact: true }).click();
    await eventually(async () => assert.equal(await nameCellIcons(), iconsBefore + 1, 'no favourite marker'));
    const found = await env.api.list({ search: 'alpha' });
    assert.equal(itemNamed(found, 'alpha.txt').isFavorite, true);

    await search(page, '');
    await row(page, 'Progetti').waitFor();
    await waitForListing(page, 1);
  });

  step('items go to the trash with their contents, come back, and a permanent delete frees their space', async () => {
    const progetti = itemNamed(await env.api.list(), 'Progetti');
    const gamma = itemNamed(await env.api.list({ parentId: progetti.uid }), 'gamma.bin');
    const gammaLink = (await env.api.get(`/files/${gamma.uid}`)).body.downloadUrl;

    await row(page, 'Progetti').dblclick();
    await waitForListing(page, 4);
    await row(page, 'gamma.bin').getByTitle('Cestina', { exact: true }).click();
    await row(page, 'gamma.bin').waitFor({ state: 'detached' });
    await waitForListing(page, 3);

    await search(page, 'gamma');
    await page.getByText('Nessun file', { exact: true }).waitFor();
    await search(page, '');
    await waitForListing(page, 3);

    await page.getByTitle('Cestino', { exact: true }).click();
    await row(page, 'gamma.bin').getByTitle('Ripristina', { exact: true }).click();
    await page.getByText('Cestino vuoto', { exact: true }).waitFor();
    await page.getByTitle('Cestino', { exact: true }).click();
    await row(page, 'gamma.bin').waitFor();
    await waitForListing(page, 4);

    await row(page, 'gamma.bin').getByTitle('Cestina', { exact: true }).click();
    await waitForListing(page, 3);
    await page.getByTitle('Cestino', { exact: true }).click();
    await row(page, 'gamma.bin').getByTitle('Elimina', { exact: true }).click();
    await page.getByRole('alertdialog', { name: 'Eliminare definitivamente?' }).getByRole('button', { name: 'Elimina' }).click();
    await page.getByText('Cestino vuoto', { exact: true }).waitFor();
    await page.getByTitle('Cestino', { exact: true }).click();
    await waitForListing(page, 3);
    await page.getByText(`4 KB / ${QUOTA_TEXT}`, { exact: true }).waitFor();
    assert.equal(Number((await env.api.list({ parentId: progetti.uid })).storage.used), 4096);
    assert.notEqual((await fetch(gammaLink)).status, 200, 'a deleted file is still served by its old link');

    // A folder takes its contents into the trash and back.
    await page.getByTitle('Home', { exact: true }).click();
    await row(page, 'Progetti').getByTitle('Cestina', { exact: true }).click();
    await page.getByText('Nessun file', { exact: true }).waitFor();
    assert.deepEqual((await env.api.list({ search: 'alpha' })).files, [], 'the contents of a trashed folder are still found');
    await page.getByTitle('Cestino', { exact: true }).click();
    await row(page, 'Progetti').getByTitle('Ripristina', { exact: true }).click();
    await page.getByText('Cestino vuoto', { exact: true }).waitFor();
    await page.getByTitle('Cestino', { exact: true }).click();
    await row(page, 'Progetti').dblclick();
    for (const name of ['Bozze', 'alpha.txt', 'beta image.png']) await row(page, name).waitFor();
    await waitForListing(page, 3);
  });

  step('sign-out removes the token and shows the sign-in view; a stale token is dropped at start', async () => {
    await page.getByRole('button', { name: 'Esci' }).click();
    await page.getByRole('button', { name: 'Accedi' }).waitFor();
    assert.equal(await storedToken(page), null);
    // This document reached the main view through the token probe, so nothing was typed in it.
    assert.equal(await page.getByPlaceholder('Email').inputValue(), '');
    assert.equal(await page.getByPlaceholder('Password').inputValue(), '');

    const mark = env.serviceRequests.length;
    await page.reload();
    await page.getByRole('button', { name: 'Accedi' }).waitFor();
    await page.waitForLoadState('networkidle');
    assert.deepEqual(env.serviceRequests.slice(mark), [], 'requests sent at start without a stored token');

    env.recorder.allowOnce(UNAUTHORISED_LOG);
    await page.evaluate(() => localStorage.setItem('nuvora_token', 'scaduto'));
    const probe = page.waitForResponse((r) => r.url() === `${env.serviceOrigin}/api/redar/files`);
    await page.reload();
    assert.ok((await probe).status() >= 400, 'a stale token was accepted');
    await page.waitForFunction(() => localStorage.getItem('nuvora_token') === null);
    await page.getByRole('button', { name: 'Accedi' }).waitFor();
    assert.equal(await page.getByText('Email o password errati').count(), 0);
  });
});

/** The one item named `name` in a service listing. */
function itemNamed(listing, name) {
  const matches = listing.files.filter((f) => f.name === name);
  assert.equal(matches.length, 1, `${matches.length} items named ${name}`);
  return matches[0];
}
