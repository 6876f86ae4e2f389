// Resumable uploads through tus-js-client, the client the app uses, against the real service over
// loopback: on SQLite + local files, or with REDAR_TUS_BACKENDS naming the `backends` fixture's env
// file on PostgreSQL + S3. Run: node tests/tus/tus-client.test.mjs.
//
// The client talks to the service through a relay (harness/relay.mjs) that counts the bytes it sends,
// can stop them at a chosen point while a test kills the instance, and can lose an answer. The
// checksum extension, which tus-js-client does not speak, is driven with plain fetch requests.
import { describe, before, after, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { startDrive } from './harness/drive.mjs';
import { tusUpload, RIDE_OUT_RESTARTS, sha256Hex, seededBytes, fetchFile } from './harness/tus-upload.mjs';

const ACCOUNT = { email: 'riprese@nuvora.test', password: 'corretta-Batteria-51' };
const MiB = 1024 * 1024;
const backendsEnv = process.env.REDAR_TUS_BACKENDS || null;

describe(`tus-js-client against the service on ${backendsEnv ? 'PostgreSQL + S3' : 'SQLite + local files'}`, () => {
  let drive;
  let auth;
  const endpoint = () => `${drive.origin}/api/redar/uploads`;

  before(async () => {
    drive = await startDrive(ACCOUNT, { backendsEnv });
    auth = { Authorization: `Bearer ${drive.api.token}` };
  }, { timeout: 60000 });
  after(() => drive?.teardown());

  /** A new folder at the root named `name`; answers its uid. */
  const folder = async (name) => (await drive.api.createFolder(name)).uid;

  /** The folder's live files named `name`. */
  const filesNamed = async (parentId, name) =>
    (await drive.api.list({ parentId })).files.filter((f) => f.name === name);

  /** Checks that `uid` is the only file `name` in `parentId` and holds exactly `data`. */
  async function assertStored(parentId, name, uid, data, mimeType) {
    const listed = await filesNamed(parentId, name);
    assert.deepEqual(listed.map((f) => f.uid), [uid], `one file ${name} in its folder, the one the upload named`);
    assert.equal(listed[0].size, data.length);
    assert.equal(listed[0].contentHash, sha256Hex(data));
    assert.equal(listed[0].parentId, parentId);
    if (mimeType) assert.equal(listed[0].mimeType, mimeType);
    const { bytes } = await fetchFile(drive.api, uid);
    assert.equal(bytes.length, data.length);
    assert.ok(bytes.equals(data), 'the downloaded content is what was uploaded');
  }

  /** A raw tus request with the account's token. */
  const tusFetch = (url, method, headers = {}, body = undefined) =>
    fetch(url, { method, headers: { ...auth, 'Tus-Resumable': '1.0.0', ...headers }, body });

  test('a whole upload lands in the folder of its parentId with its size, content and hash', async (t) => {
    const cases = [
      { name: 'one PATCH for the whole file', size: 3 * MiB + 17, options: { chunkSize: Infinity } },
      { name: 'PATCHes of 1 MiB', size: 3 * MiB + 17, options: { chunkSize: MiB } },
      { name: 'the first MiB with the creation request', size: 2 * MiB + 5, options: { chunkSize: MiB, uploadDataDuringCreation: true } },
      { name: 'a file smaller than one PATCH', size: 1000, options: { chunkSize: MiB } },
    ];
    for (const [i, c] of cases.entries()) {
      await t.test(c.name, async () => {
        const parentId = await folder(`intera ${i}`);
        const data = seededBytes(c.size, 100 + i);
        const filename = `dati ${i}.bin`;
        const { done, requests } = tusUpload(data, {
          endpoint: endpoint(), headers: auth, ...c.options,
          metadata: { filename, filetype: 'application/x-redar-test', parentId },
        });
        await done;
        const last = requests.at(-1);
        assert.equal(last.status, 204, 'the last request is the PATCH that completed the upload');
        assert.equal(Number(last.answerOffset), data.length);
        assert.ok(last.item, 'the answer that completed the upload names the file in Redar-Item');
        await assertStored(parentId, filename, last.item, data, 'application/x-redar-test');
      });
    }
  });

  test('an upload cut off by SIGKILL resumes from the offset HEAD gives, not from zero', async (t) => {
    const cases = [{ name: 'the same instance restarted on the same storage', next: 'a', resendBound: true }];
    // A second instance shares only a database and a bucket. The dead instance's lease holds it off
    // for up to 2 s, and each PATCH refused meanwhile pushes what the sockets' buffers take before its
    // connection closes (megabytes on loopback, as many times as the client's retries fall in those
    // 2 s), so the bound on bytes sent again is checked for the restart only.
    if (drive.storage.shared) cases.push({ name: 'another instance on the same database and bucket', next: 'b' });
    const chunkSize = 4 * MiB;
    const size = 24 * MiB + 3;
    // On a shared database the killed instance's lease on the upload outlives it by up to 2 s for
    // another instance (the same instance, restarted, knows it as its own): until then a PATCH is
    // refused with 409 before its body is read, and the connection ends, so the client sends little
    // of that body before it retries.
    for (const [i, c] of cases.entries()) {
      await t.test(c.name, async (st) => {
        const parentId = await folder(`ripresa ${i}`);
        const data = seededBytes(size, 200 + i);
        const filename = `grande ${i}.bin`;
        const startedAt = drive.relay.toService;
        // Stops the client's bytes in the third PATCH, after two have been acknowledged.
        const held = drive.relay.holdAt(startedAt + 2 * chunkSize + chunkSize / 2);
        const { done, requests } = tusUpload(data, {
          endpoint: endpoint(), headers: auth, chunkSize, retryDelays: RIDE_OUT_RESTARTS,
          metadata: { filename, parentId },
        });
        // An upload that ends (or fails) before it reaches the point is a failure of its own.
        const release = await Promise.race([held, done.then(
          () => { throw new Error('the upload finished before the relay stopped it'); },
          (e) => { throw e; })]).finally(() => drive.relay.clearHold());
        const beforeKill = requests.length;
        const acknowledged = Math.max(0, ...requests.filter((r) => r.method === 'PATCH' && r.status === 204)
          .map((r) => Number(r.answerOffset)));
        assert.ok(acknowledged >= 2 * chunkSize, `two PATCHes were acknowledged before the kill (${acknowledged})`);
        const victim = [...drive.instances.keys()].at(-1);
        await drive.kill(victim);
        await drive.start(c.next);
        release();
        await done;

        const after = requests.slice(beforeKill);
        const head = after.find((r) => r.method === 'HEAD' && r.status === 200);
        assert.ok(head, 'the client asked the service for the offset after the kill');
        assert.ok(Number(head.answerOffset) >= acknowledged,
          `HEAD gives at least the acknowledged offset ${acknowledged} (gave ${head.answerOffset})`);
        const resumedAt = Number(after.find((r) => r.method === 'PATCH').offset);
        assert.equal(resumedAt, Number(head.answerOffset), 'the client went on from the offset HEAD gave');
        await assertStored(parentId, filename, requests.at(-1).item, data);

        // Everything the client sent: the file once, what it sent again after the kill, and the heads.
        const sent = drive.relay.toService - startedAt;
        const heads = requests.length * 1024;
        if (!c.resendBound) return;
        await st.test('the client sent at most one PATCH\'s worth again', () => {
          const story = requests.map((r) => `${r.method} ${r.offset ?? ''} → ${r.status ?? 'no answer'} ${r.answerOffset ?? ''}`);
          assert.ok(sent <= size + chunkSize + heads,
            `the client sent ${sent} bytes for a file of ${size}:\n${story.join('\n')}`);
        });
      });
    }
  });

  test('a client whose last answer was lost finds the file it made with HEAD, and nothing is made twice', async () => {
    const parentId = await folder('risposta persa');
    const data = seededBytes(2 * MiB + 9, 300);
    const filename = 'ultima.bin';
    let lost = null;
    const { upload, done, requests } = tusUpload(data, {
      endpoint: endpoint(), headers: auth, chunkSize: MiB, retryDelays: [50, 100, 200],
      metadata: { filename, parentId },
      onBeforeRequest: (req) => {
        if (req.getMethod() === 'PATCH' && Number(req.getHeader('Upload-Offset')) + MiB >= data.length && !lost) {
          lost = drive.relay.loseNextAnswer();
        }
      },
    });
    const { lastResponse } = await done;
    assert.ok(lost, 'the last PATCH was sent');
    await lost;
    const uid = lastResponse.getHeader('Redar-Item');
    assert.equal(requests.at(-1).method, 'HEAD', 'the client learnt of the finished upload from HEAD');
    assert.ok(uid, 'HEAD on the finished upload names the file it made');
    assert.equal(requests.filter((r) => r.method === 'POST').length, 1, 'the upload was created once');
    await assertStored(parentId, filename, uid, data);

    // Later HEADs say the same; another account does not see the upload at all.
    const uploadUrl = upload.url;
    const again = await tusFetch(uploadUrl, 'HEAD');
    assert.equal(again.status, 200);
    assert.equal(again.headers.get('Upload-Offset'), String(data.length));
    assert.equal(again.headers.get('Upload-Length'), String(data.length));
    assert.equal(again.headers.get('Redar-Item'), uid);
    const stranger = await fetch(uploadUrl, {
      method: 'HEAD', headers: { Authorization: `Bearer ${drive.stranger.token}`, 'Tus-Resumable': '1.0.0' },
    });
    assert.equal(stranger.status, 404);
  });

  test('Upload-Checksum: a right sha256 or sha1 is kept, a wrong one is 460 and leaves the offset', async () => {
    const options = await fetch(endpoint(), { method: 'OPTIONS' });
    assert.ok(options.status === 200 || options.status === 204, `OPTIONS answered ${options.status}`);
    assert.match(options.headers.get('Tus-Extension') ?? '', /(^|,)\s*checksum\s*(,|$)/);
    const algorithms = (options.headers.get('Tus-Checksum-Algorithm') ?? '').split(',').map((a) => a.trim());
    assert.ok(algorithms.includes('sha1') && algorithms.includes('sha256'), `algorithms: ${algorithms}`);

    const part = 64 * 1024;
    const parts = [0, 1, 2].map((n) => seededBytes(part, 400 + n));
    const data = Buffer.concat(parts);
    const parentId = await folder('somme');
    const metadata = [['filename', 'somme.bin'], ['parentId', parentId]]
      .map(([k, v]) => `${k} ${Buffer.from(v).toString('base64')}`).join(',');
    const created = await tusFetch(endpoint(), 'POST', { 'Upload-Length': String(data.length), 'Upload-Metadata': metadata });
    assert.equal(created.status, 201);
    const uploadUrl = created.headers.get('Location');
    assert.ok(uploadUrl?.startsWith(drive.origin), `Location is an absolute URL on the service: ${uploadUrl}`);

    const digest = (algorithm, bytes) => createHash(algorithm).update(bytes).digest('base64');
    const wrong = (bytes) => { const b = Buffer.from(bytes); b[b.length >> 1] ^= 1; return b; };
    // Each step PATCHes one part at the offset reached so far.
    const steps = [
      { name: 'a wrong sha256', part: 0, checksum: (b) => `sha256 ${digest('sha256', wrong(b))}`, status: 460 },
      { name: 'a right sha256', part: 0, checksum: (b) => `sha256 ${digest('sha256', b)}`, status: 204 },
      { name: 'a wrong sha1', part: 1, checksum: (b) => `sha1 ${digest('sha1', wrong(b))}`, status: 460 },
      { name: 'an algorithm the service does not name', part: 1, checksum: (b) => `md5 ${digest('md5', b)}`, status: 400 },
      { name: 'a right sha1', part: 1, checksum: (b) => `sha1 ${digest('sha1', b)}`, status: 204 },
      { name: 'no checksum', part: 2, checksum: null, status: 204 },
    ];
    let offset = 0;
    let item = null;
    for (const step of steps) {
      const bytes = parts[step.part];
      const headers = { 'Content-Type': 'application/offset+octet-stream', 'Upload-Offset': String(offset) };
      if (step.checksum) headers['Upload-Checksum'] = step.checksum(bytes);
      const res = await tusFetch(uploadUrl, 'PATCH', headers, bytes);
      await res.arrayBuffer();
      assert.equal(res.status, step.status, step.name);
      if (res.status === 204) {
        offset += bytes.length;
        assert.equal(res.headers.get('Upload-Offset'), String(offset), step.name);
        item = res.headers.get('Redar-Item');
      }
      const head = await tusFetch(uploadUrl, 'HEAD');
      assert.equal(head.headers.get('Upload-Offset'), String(offset), `the offset after ${step.name}`);
    }
    assert.ok(item, 'the PATCH that completed the upload names the file');
    await assertStored(parentId, 'somme.bin', item, data);
  });

  test('replace makes the upload a file\'s new content, and a stale ifMatch changes nothing', async (t) => {
    const parentId = await folder('sostituzioni');
    const first = await drive.api.upload('nota.txt', 'il contenuto di prima', parentId);
    let current = { version: first.version, data: Buffer.from('il contenuto di prima') };
    const cases = [
      { name: 'ifMatch of another version', ifMatch: () => String(current.version + 7), refused: 412 },
      { name: 'ifMatch of the current version', ifMatch: () => String(current.version) },
      { name: 'without ifMatch', ifMatch: () => null },
    ];
    for (const [i, c] of cases.entries()) {
      await t.test(c.name, async () => {
        const data = seededBytes(MiB + 11 * i, 500 + i);
        const metadata = { filename: 'nota.txt', filetype: 'text/plain', replace: first.uid };
        const ifMatch = c.ifMatch();
        if (ifMatch) metadata.ifMatch = ifMatch;
        const { done, requests } = tusUpload(data, { endpoint: endpoint(), headers: auth, chunkSize: 512 * 1024, metadata });
        if (c.refused) {
          const error = await done.then(() => null, (e) => e);
          assert.ok(error, 'the upload is refused');
          assert.equal(error.originalResponse?.getStatus(), c.refused);
          assert.equal(requests.filter((r) => r.method === 'PATCH' && r.status === 204).length, 0, 'no bytes were taken');
        } else {
          await done;
          assert.equal(requests.at(-1).item, first.uid, 'the completed upload names the replaced file');
        }
        const { item, bytes } = await fetchFile(drive.api, first.uid);
        const expected = c.refused ? current.data : data;
        assert.ok(bytes.equals(expected), c.refused ? 'the old content stays' : 'the file holds the new content');
        assert.equal(item.contentHash, sha256Hex(expected));
        assert.equal(item.size, expected.length);
        if (c.refused) assert.equal(item.version, current.version);
        else assert.ok(item.version > current.version, `the version grew (${current.version} → ${item.version})`);
        assert.deepEqual((await filesNamed(parentId, 'nota.txt')).map((f) => f.uid), [first.uid], 'no second file');
        current = { version: item.version, data: expected };
      });
    }
  });
});
