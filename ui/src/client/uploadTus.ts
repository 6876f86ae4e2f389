// Sends one large file through the service's resumable uploads (tus 1.0.0) with tus-js-client. A
// connection that drops is retried after growing pauses, each retry asking the service how much
// it holds and going on from there. The upload's address is kept in the page's storage from the
// moment the service names it until it ends (uploadRecords.ts), so a later start can go on with it.
import type { DetailedError, HttpStack } from 'tus-js-client';
import Upload from 'tus-js-client/lib.esm/upload.js';
import XhrHttpStack from 'tus-js-client/lib.esm/browser/httpStack.js';
import { changeRecords, withoutRecord, withRecord } from './uploadRecords';
import { SERVICE_ORIGIN } from './protocol';
import type { UploadProgress } from './upload';

export const UPLOADS_URL = `${SERVICE_ORIGIN}/api/redar/uploads`;

/** Files larger than this go through tus; the rest in one request. */
export const TUS_THRESHOLD = 8 * 1024 * 1024;

/**
 * Bytes per PATCH. The service keeps what arrived of a body that is cut short, so a long body loses
 * nothing on a dropped connection; fewer requests keep the throughput of one plain request.
 */
export const TUS_CHUNK = 256 * 1024 * 1024;

/** Pauses before each retry of a request that got no answer or a passing refusal: about three minutes in all. */
export const RETRY_DELAYS = [0, 1000, 2000, 4000, 8000, 15000, 30000, 30000, 30000, 60000];

/**
 * The service may name its uploads on another origin than the one the app reaches it at (behind a
 * proxy, say); the app only ever talks to its own service origin, which its content policy admits,
 * so every tus address is taken on that origin with its path kept.
 */
export function onServiceOrigin(url: string): string {
  const parsed = new URL(url, UPLOADS_URL);
  return `${SERVICE_ORIGIN}${parsed.pathname}${parsed.search}`;
}

const baseStack = new XhrHttpStack();
const serviceStack: HttpStack = {
  createRequest: (method, url) => baseStack.createRequest(method, onServiceOrigin(url)),
  getName: () => 'redar-service-origin',
};

/** The file's bytes as the requests' bodies: slices of the file, which the platform reads as it sends them. */
const blobReader = {
  openFile: (file: File) =>
    Promise.resolve({
      size: file.size,
      slice: (start: number, end: number) => Promise.resolve({ value: file.slice(start, end), done: end >= file.size }),
      close() {},
    }),
};

/** The app keeps its own records of unfinished uploads (uploadRecords.ts), so the client keeps none. */
const noStorage = {
  findAllUploads: () => Promise.resolve([]),
  findUploadsByFingerprint: () => Promise.resolve([]),
  removeUpload: () => Promise.resolve(),
  addUpload: () => Promise.resolve(''),
};

/** How a tus upload ended: with the service's last status, or cancelled by the user. */
export type TusOutcome = { status: number; code: string } | 'cancelled';

export interface TusTarget {
  file: File;
  /** The name to create the file under (the file's own, or a numbered one when that is taken). */
  name: string;
  parentId: string | null;
  /** An upload already begun, to go on with. */
  resumeUrl?: string;
}

function refusalCode(error: DetailedError): string {
  try {
    const body: unknown = JSON.parse(error.originalResponse?.getBody() ?? '');
    const code = typeof body === 'object' && body !== null ? (body as { code?: unknown }).code : undefined;
    return typeof code === 'string' ? code : '';
  } catch {
    return '';
  }
}

/**
 * A retry is worth it when no answer came, for the service's own failures, and for a request that
 * met a write still under way (409 on a PATCH, after which the next attempt first asks where the
 * upload stands, or on a DELETE). A refusal of the creation itself (a taken name, the quota) or of
 * the token is final.
 */
function worthRetrying(error: DetailedError): boolean {
  const status = error.originalResponse?.getStatus() ?? 0;
  if (status === 0 || status >= 500) return true;
  return (status === 409 || status === 423) && error.originalRequest?.getMethod() !== 'POST';
}

/**
 * Sends `target` and resolves with how it ended; rejects when the retries ran out without an answer.
 * `signal` cancels: the upload is then ended on the service too, and its record forgotten.
 */
export function sendTus(target: TusTarget, token: string, onProgress: UploadProgress, signal: AbortSignal): Promise<TusOutcome> {
  const { file, name, parentId } = target;
  const metadata: Record<string, string> = { filename: name, filetype: file.type || 'application/octet-stream' };
  if (parentId) metadata.parentId = parentId;
  let recorded: string | null = null;
  const forget = () => {
    if (recorded !== null) changeRecords((list) => withoutRecord(list, recorded!));
    recorded = null;
  };

  return new Promise((resolve, reject) => {
    const upload = new Upload(file, {
      ...Upload.defaultOptions,
      endpoint: UPLOADS_URL,
      uploadUrl: target.resumeUrl ?? null,
      metadata,
      headers: { Authorization: `Bearer ${token}` },
      chunkSize: TUS_CHUNK,
      retryDelays: RETRY_DELAYS,
      storeFingerprintForResuming: false,
      fingerprint: () => Promise.resolve(''),
      urlStorage: noStorage,
      fileReader: blobReader,
      httpStack: serviceStack,
      onUploadUrlAvailable() {
        const url = onServiceOrigin(upload.url!);
        if (url === recorded) return;
        forget(); // a record whose upload the service no longer had
        recorded = url;
        changeRecords((list) => withRecord(list, { url, name: file.name, size: file.size, lastModified: file.lastModified }));
      },
      onProgress: (sent, total) => onProgress(sent, total),
      // Once cancelled, only the request that ends the upload on the service is retried.
      onShouldRetry: (error) => (!signal.aborted || error.originalRequest?.getMethod() === 'DELETE') && worthRetrying(error),
      onSuccess(payload) {
        forget();
        resolve({ status: payload.lastResponse.getStatus(), code: '' });
      },
      onError(error) {
        if (signal.aborted) return;
        const detailed = error as DetailedError;
        const status = detailed.originalResponse?.getStatus();
        if (status === undefined) {
          reject(new TypeError('upload failed: no answer'));
          return;
        }
        // A refusal ends the upload on the service (or it never began): nothing is left to resume.
        forget();
        resolve({ status, code: refusalCode(detailed) });
      },
    });
    signal.addEventListener(
      'abort',
      () => {
        const ended = upload.url ? upload.abort(true) : upload.abort(false);
        void ended.catch(() => {}).finally(() => {
          forget();
          resolve('cancelled');
        });
      },
      { once: true },
    );
    upload.start();
  });
}
