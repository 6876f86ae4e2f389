// Sends an upload request through XMLHttpRequest, the platform's way to learn how much of a
// request body has gone out. The request on the wire is the one fetch would send for the same
// address, method, headers and form: the form is handed over as it is, so the platform writes
// the same multipart body with its own boundary.
import { authHeaders } from './auth';
import type { DriveRequest } from './protocol';

/** Bytes of the request body written so far, of its total. */
export type UploadProgress = (sent: number, total: number) => void;

/** What `sendUpload` rejects with when its signal cancelled it. */
export class UploadCancelled extends Error {}

/**
 * Resolves with the answer's status once it has arrived; rejects, as fetch does, when no answer
 * comes (the service cannot be reached or the connection breaks), and with UploadCancelled when
 * `signal` aborts it first.
 */
export function sendUpload(
  { url, init }: DriveRequest,
  token: string,
  onProgress: UploadProgress,
  signal?: AbortSignal,
): Promise<number> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    if (signal?.aborted) {
      reject(new UploadCancelled('upload cancelled'));
      return;
    }
    signal?.addEventListener('abort', () => xhr.abort(), { once: true });
    xhr.open(init.method ?? 'GET', url);
    authHeaders(token, init.headers).forEach((value, name) => xhr.setRequestHeader(name, value));
    xhr.upload.addEventListener('progress', (e) => {
      if (e.lengthComputable) onProgress(e.loaded, e.total);
    });
    xhr.addEventListener('load', () => resolve(xhr.status));
    const fail = () => reject(signal?.aborted ? new UploadCancelled('upload cancelled') : new TypeError('upload failed: no answer'));
    xhr.addEventListener('error', fail);
    xhr.addEventListener('abort', fail);
    xhr.addEventListener('timeout', fail);
    xhr.send((init.body ?? null) as XMLHttpRequestBodyInit | null);
  });
}
