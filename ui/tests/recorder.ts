// A stand-in for fetch and XMLHttpRequest (which uploads use) that records every request in one
// list and lets the test answer each one, in any order.
import { act } from '@testing-library/react';
import { vi } from 'vitest';

export type FormField = [string, string | { fileName: string; type: string }];

export interface RecordedRequest {
  url: string;
  method: string;
  /** Header names in lower case, as the platform normalises them. */
  headers: Record<string, string>;
  /** JSON text as sent, the multipart fields in order, or null. */
  body: string | FormField[] | null;
  /** Answers with a status and a JSON body (or raw text when `raw` is given). */
  reply(status: number, body?: unknown, raw?: string): Promise<void>;
  /** Rejects the request, as when the service cannot be reached. */
  fail(): Promise<void>;
  /** Reports bytes of the body sent (XMLHttpRequest only). */
  progress(sent: number, total: number): Promise<void>;
}

/** Lets pending promise continuations and React updates run. */
export async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await new Promise((r) => setTimeout(r, 0));
  });
}

function readBody(body: unknown): RecordedRequest['body'] {
  if (body == null) return null;
  if (typeof body === 'string') return body;
  if (body instanceof FormData) {
    return [...body.entries()].map(([name, value]): FormField =>
      typeof value === 'string' ? [name, value] : [name, { fileName: value.name, type: value.type }],
    );
  }
  throw new Error(`unexpected body ${String(body)}`);
}

export function installRecorder() {
  const requests: RecordedRequest[] = [];
  const finish = async (action: () => void) => {
    action();
    await settle();
  };
  const noProgress = () => Promise.reject(new Error('fetch reports no upload progress'));
  const fetchStub = vi.fn((input: RequestInfo | URL, init: RequestInit = {}) => {
    return new Promise<Response>((resolve, reject) => {
      requests.push({
        url: String(input),
        method: init.method ?? 'GET',
        headers: Object.fromEntries(new Headers(init.headers).entries()),
        body: readBody(init.body),
        reply: (status, body, raw) =>
          finish(() =>
            resolve(new Response(raw ?? (body === undefined ? null : JSON.stringify(body)), { status })),
          ),
        fail: () => finish(() => reject(new TypeError('Failed to fetch'))),
        progress: noProgress,
      });
    });
  });
  vi.stubGlobal('fetch', fetchStub);

  /** The part of XMLHttpRequest that the upload sender uses. */
  class RecordingXhr extends EventTarget {
    readonly upload = new EventTarget();
    status = 0;
    private method = 'GET';
    private url = '';
    private readonly headers = new Headers();

    open(method: string, url: string) {
      this.method = method;
      this.url = url;
    }

    setRequestHeader(name: string, value: string) {
      this.headers.append(name, value);
    }

    /** As the platform's: the request ends at once with an abort event, and is no longer answered. */
    abort() {
      this.aborted = true;
      setTimeout(() => this.dispatchEvent(new Event('abort')), 0);
    }

    private aborted = false;

    send(body: unknown) {
      // Events arrive in a later task, as the platform's do (and so inside the settling act()).
      const later = (fire: () => void) => setTimeout(fire, 0);
      const event = (type: string) => later(() => this.dispatchEvent(new Event(type)));
      requests.push({
        url: this.url,
        method: this.method,
        headers: Object.fromEntries(this.headers.entries()),
        body: readBody(body),
        reply: (status) =>
          finish(() => {
            if (this.aborted) return;
            this.status = status;
            event('load');
          }),
        fail: () => finish(() => event('error')),
        progress: (loaded, total) =>
          finish(() =>
            later(() => this.upload.dispatchEvent(new ProgressEvent('progress', { lengthComputable: true, loaded, total }))),
          ),
      });
    }
  }
  vi.stubGlobal('XMLHttpRequest', RecordingXhr);
  return {
    requests,
    /** The most recent request. */
    last: () => requests[requests.length - 1],
    /** Drops what was recorded so far (the requests stay answerable through earlier references). */
    clear: () => requests.splice(0),
  };
}

export type Recorder = ReturnType<typeof installRecorder>;
