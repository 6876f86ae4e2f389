// The public pages of share links in Debian's Chromium against the real reference service: a file's
// page and its download, a folder's page and a file two levels down, the password form (a wrong
// password said so, the right one opening the link), each page clean under axe-core's WCAG 2.1 A and
// AA rules and under the pages' own content security policy (no violation reported: the stylesheet's
// hash is right, and nothing else loads). Run: node tests/e2e/share-pages.test.mjs.
import { describe, before, after, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, mkdir, readFile, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { freeLoopbackPort } from './harness/ports.mjs';
import { serviceBinary } from './harness/environment.mjs';
import { createAccount, startService, ServiceApi } from './harness/service.mjs';
import { launchBrowser } from './harness/browser.mjs';

const ACCOUNT = { email: 'condivisioni@nuvora.test', password: 'corretta-Batteria-45' };
const LINK_PASSWORD = 'aperto-sesamo-7';
const require = createRequire(import.meta.url);

/** Makes a share link of the item; answers its record. */
async function share(api, uid, body = {}) {
  const res = await fetch(`${api.origin}/api/redar/files/${uid}/shares`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${api.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  assert.equal(res.status, 201, await res.clone().text());
  return res.json();
}

async function createFolderIn(api, name, parentId) {
  const res = await fetch(`${api.origin}/api/redar/files`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${api.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ name, parentId }),
  });
  assert.equal(res.status, 201);
  return res.json();
}

/** axe-core's WCAG 2.1 A and AA rules on the page; answers the violations, each with its nodes. */
async function axeViolations(page, axeSource) {
  // Evaluated through the browser's debugging protocol, which the page's policy does not govern.
  await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
    });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

/** Clicks the element and answers the downloaded file's text and suggested name. */
async function downloadBy(page, locator) {
  const [download] = await Promise.all([page.waitForEvent('download'), locator.click()]);
  const file = await download.path();
  return { name: download.suggestedFilename(), text: await readFile(file, 'utf8') };
}

describe('share link pages in Chromium against the reference service', () => {
  const cleanups = [];
  let browser;
  let axeSource;
  const links = {};

  before(async () => {
    const root = await mkdtemp(path.join(tmpdir(), 'redar-e2e-shares-'));
    cleanups.push(() => rm(root, { recursive: true, force: true }));
    const serviceBin = await serviceBinary();
    const dataDir = path.join(root, 'data');
    await mkdir(dataDir);
    await createAccount({ serviceBin, dataDir, ...ACCOUNT });
    const service = await startService({ serviceBin, dataDir, port: await freeLoopbackPort() });
    cleanups.push(() => service.stop());
    const api = new ServiceApi(service.origin);
    await api.signIn(ACCOUNT.email, ACCOUNT.password);

    const report = await api.upload('Relazione finale.txt', 'il testo della relazione');
    links.file = (await share(api, report.uid)).url;
    const project = await api.createFolder('Progetto');
    const drafts = await createFolderIn(api, 'Bozze', project.uid);
    await api.upload('indice.txt', 'capitoli', project.uid);
    await api.upload('prima bozza.txt', 'la prima bozza', drafts.uid);
    links.folder = (await share(api, project.uid)).url;
    const secret = await api.upload('segreto.txt', 'contenuto riservato');
    links.locked = (await share(api, secret.uid, { password: LINK_PASSWORD })).url;

    axeSource = await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');
    browser = await launchBrowser({ userDataDir: path.join(root, 'profile'), serviceOrigin: service.origin });
    cleanups.push(() => browser.close());
  });

  after(async () => {
    for (const clean of cleanups.reverse()) await clean();
  });

  test("a file's page names it and downloads it", async () => {
    const { page, recorder } = browser;
    await page.goto(links.file);
    assert.equal(await page.locator('html').getAttribute('lang'), 'it');
    assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'Relazione finale.txt');
    const got = await downloadBy(page, page.getByRole('link', { name: 'Scarica Relazione finale.txt' }));
    assert.deepEqual(got, { name: 'Relazione finale.txt', text: 'il testo della relazione' });
    assert.deepEqual(await axeViolations(page, axeSource), []);
    assert.deepEqual(recorder.take(), []);
  });

  test("a folder's page leads down its subtree, and a file there downloads", async () => {
    const { page, recorder } = browser;
    await page.goto(links.folder);
    assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'Progetto');
    assert.ok(await page.getByRole('link', { name: 'Scarica indice.txt' }).isVisible());
    assert.deepEqual(await axeViolations(page, axeSource), []);
    await page.getByRole('link', { name: 'Bozze' }).click();
    await page.waitForURL(/\/f\//);
    assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'Bozze');
    const got = await downloadBy(page, page.getByRole('link', { name: 'Scarica prima bozza.txt' }));
    assert.deepEqual(got, { name: 'prima bozza.txt', text: 'la prima bozza' });
    assert.deepEqual(await axeViolations(page, axeSource), []);
    // The way back up stops at the shared folder.
    await page.getByRole('navigation', { name: 'Percorso' }).getByRole('link', { name: 'Progetto' }).click();
    await page.waitForURL(links.folder);
    assert.deepEqual(recorder.take(), []);
  });

  test('a locked link asks for its password, says when it is wrong and opens with the right one', async () => {
    const { page, recorder } = browser;
    await page.goto(links.locked);
    assert.equal(await page.getByText('segreto.txt').count(), 0);
    assert.deepEqual(await axeViolations(page, axeSource), []);
    await page.getByLabel('Password').fill('non-questa');
    recorder.allowOnce(/403/);
    await page.getByRole('button', { name: 'Apri' }).click();
    await page.getByRole('alert').waitFor();
    assert.equal(await page.getByRole('alert').textContent(), 'Password errata.');
    assert.deepEqual(await axeViolations(page, axeSource), []);
    await page.getByLabel('Password').fill(LINK_PASSWORD);
    await page.getByRole('button', { name: 'Apri' }).click();
    await page.getByRole('heading', { level: 1, name: 'segreto.txt' }).waitFor();
    const got = await downloadBy(page, page.getByRole('link', { name: 'Scarica segreto.txt' }));
    assert.deepEqual(got, { name: 'segreto.txt', text: 'contenuto riservato' });
    // The cookie is the page's business alone: no script of the page can read it.
    assert.equal(await page.evaluate(() => document.cookie), '');
    assert.deepEqual(recorder.take(), []);
  });

  test('a link that opens nothing says so, and the page is as accessible', async () => {
    const { page, recorder } = browser;
    recorder.allowOnce(/404/);
    const answer = await page.goto(`${new URL(links.file).origin}/s/${'A'.repeat(43)}`);
    assert.equal(answer.status(), 404);
    assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'Link non disponibile');
    assert.deepEqual(await axeViolations(page, axeSource), []);
    assert.deepEqual(recorder.take(), []);
  });
});
