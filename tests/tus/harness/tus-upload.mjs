// A tus-js-client upload as a promise, with a record of every request it made and what came back,
// and the helpers a test needs to check what the upload made.
import { createHash } from 'node:crypto';
import { Upload } from 'tus-js-client';

/**
 * Starts an upload of `data` (a Buffer) with tus-js-client. `options` go to the client as they are,
 * beside the recording hooks. Answers { upload, done, requests }: `done` resolves with the
 * client's success payload or rejects with its error; `requests` lists { method, offset, status,
 * answerOffset, item } per request, `status` staying null for one that got no answer.
 */
export function tusUpload(data, options) {
  const requests = [];
  let upload;
  const done = new Promise((resolve, reject) => {
    upload = new Upload(data, {
      retryDelays: null,
      ...options,
      onBeforeRequest: (req) => {
        requests.push({ method: req.getMethod(), url: req.getURL(), offset: req.getHeader('Upload-Offset') ?? null,
          status: null, answerOffset: null, item: null, req });
        return options.onBeforeRequest?.(req);
      },
      onAfterResponse: (req, res) => {
        const entry = requests.findLast((r) => r.req === req);
        if (entry) {
          entry.status = res.getStatus();
          entry.answerOffset = res.getHeader('Upload-Offset') ?? null;
          entry.item = res.getHeader('Redar-Item') ?? null;
        }
        return options.onAfterResponse?.(req, res);
      },
      onSuccess: resolve,
      onError: reject,
    });
    upload.start();
  });
  return { upload, done, requests };
}

/**
 * Retry delays long enough to ride out an instance's restart and a dead instance's lease on the
 * upload (about 30 s in all, for a slow machine; a quick one uses the first few).
 */
export const RIDE_OUT_RESTARTS = [100, 200, 400, 800, 1000, 1000, 1500, 2000, 2000, 3000, 3000, 3000, 3000, 3000, 3000];

export function sha256Hex(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

/** Bytes that look random, the same for the same seed (xorshift32). */
export function seededBytes(size, seed) {
  const out = Buffer.alloc(size + 3);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < size; i += 4) {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    out.writeUInt32LE(x, i);
  }
  return out.subarray(0, size);
}

/** The item record and the downloaded bytes of file `uid`. */
export async function fetchFile(api, uid) {
  const { status, body } = await api.get(`/files/${uid}`);
  if (status !== 200) throw new Error(`GET /files/${uid} answered ${status}`);
  const res = await fetch(body.downloadUrl);
  if (res.status !== 200) throw new Error(`the download of ${uid} answered ${res.status}`);
  return { item: body, bytes: Buffer.from(await res.arrayBuffer()) };
}
