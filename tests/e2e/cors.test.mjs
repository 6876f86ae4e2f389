// Cross-origin answers in Debian's Chromium against the real reference service: a page on an origin
// the service admits reads the answer headers a client needs (an item's ETag, an upload's offset)
// and sends a PATCH with Upload-Offset after the preflight the browser makes for it; a page on any
// other origin reads nothing, and nothing of its but the preflight reaches the service.
// Run: node tests/e2e/cors.test.mjs.
//
// The page talks to the service through the recording proxy, which shows what the browser sent
// (the preflights included) and adds an `ETag`, an `Upload-Offset` and one header the service never
// exposes to answers that lack them: what the page can read of those is decided by the service's
// own CORS headers alone.
import { describe, before, after, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { freeLoopbackPort } from './harness/ports.mjs';
import { serviceBinary } from './harness/environment.mjs';
import { createAccount, startService, ServiceApi } from './harness/service.mjs';
import { startProxy } from './harness/proxy.mjs';
import { launchBrowser } from './harness/browser.mjs';

const ACCOUNT = { email: 'origini@nuvora.test', password: 'corretta-Batteria-44' };
const ADDED = { etag: '"41"', uploadOffset: '3', unexposed: 'not for pages' };
const PATCH_BYTES = [0x72, 0x65, 0x64];

/** A blank document on 127.0.0.1:port, the page the browser's requests come from. */
async function startBlankPage(port) {
  const server = createServer((_req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<!doctype html><title>origin</title>');
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return { origin: `http://127.0.0.1:${port}`, close: () => new Promise((resolve) => server.close(() => resolve())) };
}

/** The value of a header among raw [name, value, ...] pairs, or null. */
function rawHeader(raw, name) {
  for (let i = 0; i + 1 < raw.length; i += 2) if (raw[i].toLowerCase() === name.toLowerCase()) return raw[i + 1];
  return null;
}

/** Fetches from inside the page; answers what a script there can see, or the error it met. */
function fetchInPage(page, url, init) {
  return page.evaluate(async ({ url, init }) => {
    if (init.bytes) init = { ...init, body: new Uint8Array(init.bytes) };
    try {
      const res = await fetch(url, init);
      return {
        status: res.status,
        etag: res.headers.get('ETag'),
        uploadOffset: res.headers.get('Upload-Offset'),
        unexposed: res.headers.get('X-Redar-Unexposed'),
        body: await res.text(),
      };
    } catch (e) {
      return { error: e.name };
    }
  }, { url, init });
}

describe('cross-origin answers in Chromium against the reference service', () => {
  const cleanups = [];
  let relay;
  let admitted;
  let stranger;
  let browser;
  let api;
  let file;

  before(async () => {
    const root = await mkdtemp(path.join(tmpdir(), 'redar-e2e-cors-'));
    cleanups.push(() => rm(root, { recursive: true, force: true }));
    const serviceBin = await serviceBinary();
    const dataDir = path.join(root, 'data');
    await mkdir(dataDir);
    await createAccount({ serviceBin, dataDir, ...ACCOUNT });
    const [servicePort, relayPort, admittedPort, strangerPort] = await Promise.all(
      [freeLoopbackPort(), freeLoopbackPort(), freeLoopbackPort(), freeLoopbackPort()]);
    admitted = await startBlankPage(admittedPort);
    cleanups.push(admitted.close);
    stranger = await startBlankPage(strangerPort);
    cleanups.push(stranger.close);
    const service = await startService({ serviceBin, dataDir, port: servicePort, allowOrigin: admitted.origin });
    cleanups.push(service.stop);
    relay = await startProxy({
      target: service.origin,
      port: relayPort,
      addAnswerHeaders: (req) => (req.method === 'OPTIONS' ? {}
        : { ETag: ADDED.etag, 'Upload-Offset': ADDED.uploadOffset, 'X-Redar-Unexposed': ADDED.unexposed }),
    });
    cleanups.push(relay.close);
    browser = await launchBrowser({ userDataDir: path.join(root, 'profile'), serviceOrigin: relay.origin });
    cleanups.push(browser.close);
    browser.page.setDefaultTimeout(10000);
    api = new ServiceApi(service.origin);
    await api.signIn(ACCOUNT.email, ACCOUNT.password);
    file = await api.upload('nota.txt', 'del testo');
  }, { timeout: 60000 });

  after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup();
  });

  /** The requests of one origin that reached the service, in the order they came. */
  const fromOrigin = (origin) => relay.recorded.filter((r) => rawHeader(r.rawHeaders, 'Origin') === origin);

  test('a page on an admitted origin reads the ETag of an item answer, and no header left unexposed', async () => {
    await browser.page.goto(admitted.origin);
    const itemPath = `/api/redar/files/${file.uid}`;
    const seen = await fetchInPage(browser.page, `${relay.origin}${itemPath}`,
      { headers: { Authorization: `Bearer ${api.token}` } });
    assert.equal(seen.status, 200, JSON.stringify(seen));
    assert.equal(JSON.parse(seen.body).uid, file.uid);
    const [preflight, get] = fromOrigin(admitted.origin).filter((r) => r.url === itemPath);
    assert.equal(preflight.method, 'OPTIONS');
    assert.equal(rawHeader(preflight.rawHeaders, 'Access-Control-Request-Method'), 'GET');
    assert.equal(preflight.status, 204);
    assert.equal(get.method, 'GET');
    const wireEtag = rawHeader(get.answerRawHeaders, 'ETag');
    assert.ok(wireEtag);
    assert.equal(seen.etag, wireEtag);
    assert.equal(seen.unexposed, null);
    assert.equal(rawHeader(get.answerRawHeaders, 'X-Redar-Unexposed'), ADDED.unexposed);
  });

  test('a page on an admitted origin sends a PATCH with Upload-Offset after a preflight and reads the answer', async () => {
    const uploadPath = '/api/redar/uploads/cors-check';
    const seen = await fetchInPage(browser.page, `${relay.origin}${uploadPath}`, {
      method: 'PATCH',
      headers: {
        Authorization: `Bearer ${api.token}`,
        'Tus-Resumable': '1.0.0',
        'Upload-Offset': '0',
        'Content-Type': 'application/offset+octet-stream',
      },
      bytes: PATCH_BYTES,
    });
    assert.equal(seen.error, undefined, `the PATCH failed in the page: ${seen.error}`);
    const [preflight, patch, ...more] = fromOrigin(admitted.origin).filter((r) => r.url === uploadPath);
    assert.equal(more.length, 0);
    assert.equal(preflight.method, 'OPTIONS');
    assert.equal(preflight.status, 204);
    assert.equal(rawHeader(preflight.rawHeaders, 'Access-Control-Request-Method'), 'PATCH');
    const asked = rawHeader(preflight.rawHeaders, 'Access-Control-Request-Headers').split(',').map((h) => h.trim()).sort();
    assert.deepEqual(asked, ['authorization', 'content-type', 'tus-resumable', 'upload-offset']);
    assert.equal(patch.method, 'PATCH');
    assert.equal(rawHeader(patch.rawHeaders, 'Upload-Offset'), '0');
    assert.equal(rawHeader(patch.rawHeaders, 'Tus-Resumable'), '1.0.0');
    assert.deepEqual([...patch.bodyBytes], PATCH_BYTES);
    // The page reads the service's own answer, whatever its status.
    assert.equal(seen.status, patch.status);
    assert.equal(seen.uploadOffset, rawHeader(patch.answerRawHeaders, 'Upload-Offset'));
    assert.ok(seen.uploadOffset);
  });

  test('a page on another origin reads nothing, and sends nothing past the refused preflight', async () => {
    await browser.page.goto(stranger.origin);
    const get = await fetchInPage(browser.page, `${relay.origin}/api/redar/files/${file.uid}`,
      { headers: { Authorization: `Bearer ${api.token}` } });
    const patch = await fetchInPage(browser.page, `${relay.origin}/api/redar/uploads/cors-check`, {
      method: 'PATCH',
      headers: { 'Tus-Resumable': '1.0.0', 'Upload-Offset': '0', 'Content-Type': 'application/offset+octet-stream' },
      bytes: PATCH_BYTES,
    });
    assert.deepEqual(get, { error: 'TypeError' });
    assert.deepEqual(patch, { error: 'TypeError' });
    const reached = fromOrigin(stranger.origin);
    assert.deepEqual(reached.map((r) => [r.method, r.status]), [['OPTIONS', 403], ['OPTIONS', 403]]);
  });
});
