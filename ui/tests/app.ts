// Draws the whole document as the entry does, and brings it to the main view with a listing.
import { render } from '@testing-library/react';
import { createElement, StrictMode } from 'react';
import type { ListingResponse } from '../src/client/protocol';
import { App } from '../src/views/App';
import { installRecorder, settle, type Recorder } from './recorder';

export const ORIGIN = __REDAR_SERVICE_ORIGIN__; // the build-time service origin
export const FILES = `${ORIGIN}/api/redar/files`;

export async function startApp(storedToken?: string) {
  if (storedToken !== undefined) localStorage.setItem('nuvora_token', storedToken);
  const rec = installRecorder();
  const view = render(createElement(StrictMode, null, createElement(App)));
  await settle();
  return { rec, view };
}

/** Starts with a stored token, accepts the probe and answers the first listing. */
export async function startSignedIn(listing: ListingResponse = {}, token = 'tok-1'): Promise<{ rec: Recorder }> {
  const { rec } = await startApp(token);
  await rec.requests[0].reply(200, {});
  await rec.last().reply(200, listing);
  rec.clear();
  return { rec };
}

export const file = (uid: string, extra: Record<string, unknown> = {}) => ({
  uid,
  name: `${uid}.txt`,
  type: 'file',
  mimeType: 'text/plain',
  size: 2048,
  updatedAt: '2026-12-05T08:07:00Z',
  isFavorite: false,
  _count: { shares: 0, children: 0 },
  ...extra,
});

export const folder = (uid: string, extra: Record<string, unknown> = {}) =>
  file(uid, { name: uid, type: 'folder', mimeType: null, _count: { shares: 0, children: 3 }, ...extra });
