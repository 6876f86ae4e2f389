// The windowed listing table: which rows are drawn for a scroll offset, the offset that shows a
// row, and in the document: rows far down the list, the count, and the offset kept across the
// listing that follows an operation or "Aggiorna", reset by a move to another place. jsdom lays
// nothing out, so the table works from its starting row height here; Chromium checks real layout.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { createRef } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { BrowserOps } from '../src/client/browser';
import { ContentArea } from '../src/views/main/ContentArea';
import type { ListingTableHandle } from '../src/views/main/ListingTable';
import { OVERSCAN, rowRange, scrollTopFor, WINDOW_THRESHOLD } from '../src/views/main/rowWindow';
import { file, FILES, folder, startSignedIn } from './app';

const geometry = { rowHeight: 35, bodyTop: 33, viewportHeight: 350 };

describe('rows drawn for an offset', () => {
  it.each([
    ['a short listing, scrolled anywhere: every row', WINDOW_THRESHOLD, 5000, 0, WINDOW_THRESHOLD],
    ['at the top: the view and the margin below', 1000, 0, 0, 10 + OVERSCAN],
    ['header half out of view', 1000, 20, 0, 10 + OVERSCAN],
    ['in the middle: the margin on both sides', 1000, 33 + 35 * 500, 500 - OVERSCAN, 510 + OVERSCAN],
    ['between two rows', 1000, 33 + 35 * 500 + 17, 500 - OVERSCAN, 511 + OVERSCAN],
    ['at the end', 1000, 33 + 35 * 1000 - 350, 990 - OVERSCAN, 1000],
    ['an offset past the end (before the browser clamps it)', 1000, 1e7, 1000, 1000],
  ])('%s', (_, count, scrollTop, start, end) => {
    expect(rowRange({ count, scrollTop, ...geometry })).toEqual({ start, end });
  });

  it('covers the view at every offset, without gaps', () => {
    const count = 5000;
    for (let scrollTop = 0; scrollTop <= 33 + 35 * count - 350; scrollTop += 97) {
      const { start, end } = rowRange({ count, scrollTop, ...geometry });
      const firstVisible = Math.max(Math.floor((scrollTop - 33) / 35), 0);
      const lastVisible = Math.min(Math.floor((scrollTop + 350 - 33) / 35), count - 1);
      expect(start).toBeLessThanOrEqual(firstVisible);
      expect(end).toBeGreaterThan(lastVisible);
      expect(end - start).toBeLessThanOrEqual(350 / 35 + 2 * OVERSCAN + 2);
    }
  });

  it.each([
    ['in view: no movement', 5, 0, 0],
    ['below the view: its bottom at the bottom edge', 40, 0, 33 + 35 * 41 - 350],
    ['above the view: its top at the top edge', 40, 5000, 33 + 35 * 40],
    ['the first row: back to the very top, header included', 0, 5000, 0],
  ])('showing a row %s', (_, index, scrollTop, expected) => {
    expect(scrollTopFor(index, { count: 1000, scrollTop, ...geometry })).toBe(expected);
  });
});

const many = (n: number) => Array.from({ length: n }, (_, i) => (i % 10 === 0 ? folder(`D${i}`) : file(`f${i}`)));
const area = () => screen.getByRole('table').parentElement!;
const drawnNames = () =>
  within(screen.getByRole('table'))
    .queryAllByRole('row')
    .slice(1)
    .map((r) => (r as HTMLTableRowElement).cells[0].textContent)
    .filter(Boolean);
const scrollTo = (top: number) =>
  act(() => {
    area().scrollTop = top;
    fireEvent.scroll(area());
  });

describe('a long listing in the document', { timeout: 30000 }, () => {
  it('draws a window of rows in a table sized for all of them, and counts them all', async () => {
    await startSignedIn({ files: many(400) });
    expect(screen.getByText('400 elementi')).toBeTruthy();
    expect(drawnNames()[0]).toBe('D0');
    expect(drawnNames().length).toBeLessThan(100);
    expect(screen.getByRole('table').getAttribute('aria-rowcount')).toBe('401');

    scrollTo(33 + 35 * 300);
    const names = drawnNames();
    expect(names).toContain('D300');
    expect(names).not.toContain('D0');
    const rows = within(screen.getByRole('table')).getAllByRole('row', { hidden: true });
    const spacers = rows.filter((r) => r.getAttribute('aria-hidden') === 'true').map((r) => parseFloat(r.style.height));
    const drawnRows = rows.length - 1 - spacers.length;
    expect(spacers.reduce((a, b) => a + b, 0) + drawnRows * 35).toBe(400 * 35);
    expect(screen.getByText('D300').closest('tr')!.getAttribute('aria-rowindex')).toBe('302');
  });

  it('acts on a row far down the list', async () => {
    const { rec } = await startSignedIn({ files: many(400) });
    scrollTo(33 + 35 * 350);
    const row = screen.getByText('f355.txt').closest('tr')!;
    fireEvent.click(within(row).getByTitle('Preferiti'));
    expect(rec.last()).toMatchObject({ url: `${FILES}/f355`, method: 'PUT', body: '{"isFavorite":true}' });
    fireEvent.doubleClick(screen.getByText('D360').closest('tr')!);
    expect(rec.last().url).toBe(`${FILES}?parentId=D360`);
  });

  it('comes back at the same offset after an operation and "Aggiorna"; a new place starts at the top', async () => {
    const { rec } = await startSignedIn({ files: many(400) });
    scrollTo(8000);
    fireEvent.click(within(screen.getByText('f225.txt').closest('tr')!).getByTitle('Cestina'));
    await rec.last().reply(200, {});
    expect(screen.getByText('Caricamento...')).toBeTruthy();
    await rec.last().reply(200, { files: many(399) });
    expect(area().scrollTop).toBe(8000);
    expect(drawnNames()).toContain('f226.txt');

    fireEvent.click(screen.getByTitle('Aggiorna'));
    await rec.last().reply(200, { files: many(399) });
    expect(area().scrollTop).toBe(8000);

    // An empty folder shows no table, yet it is another place: back in the root the view starts at the top.
    fireEvent.doubleClick(screen.getByText('D220').closest('tr')!);
    await rec.last().reply(200, { files: [] });
    expect(screen.getByText('Nessun file')).toBeTruthy();
    fireEvent.click(screen.getByTitle('Home'));
    await rec.last().reply(200, { files: many(400) });
    expect(area().scrollTop).toBe(0);
    expect(drawnNames()[0]).toBe('D0');
  });

  it('the host\'s "Sincronizza ora" keeps the offset too', async () => {
    let syncNow: ((e: unknown) => void) | undefined;
    const listen = vi.fn(async (_event: string, handler: (e: unknown) => void) => {
      syncNow = handler;
      return () => {};
    });
    window.__REDAR_BRIDGE__ = { invoke: vi.fn(), listen };
    const { rec } = await startSignedIn({ files: many(400) });
    scrollTo(5000);
    act(() => syncNow!({ event: 'sync-now', payload: null }));
    expect(screen.getByText('Caricamento...')).toBeTruthy();
    await rec.last().reply(200, { files: many(400) });
    expect(area().scrollTop).toBe(5000);
  });

  it('a short listing keeps its offset across "Aggiorna" too', async () => {
    const { rec } = await startSignedIn({ files: many(50) });
    scrollTo(400);
    fireEvent.click(screen.getByTitle('Aggiorna'));
    await rec.last().reply(200, { files: many(50) });
    expect(area().scrollTop).toBe(400);
    fireEvent.change(screen.getByPlaceholderText('Cerca...'), { target: { value: 'f' } });
    await rec.last().reply(200, { files: many(50) });
    expect(area().scrollTop).toBe(0);
  });
});

describe('scrolling a row into view', () => {
  const ops = new Proxy({}, { get: () => () => undefined }) as BrowserOps;

  it('scrolls to a row not drawn yet, draws it at once and returns it; out of range gives null', () => {
    const handle = createRef<ListingTableHandle>();
    render(<ContentArea loading={false} items={many(400)} trashMode={false} place="root" ops={ops} tableRef={handle} />);
    let row: HTMLTableRowElement | null = null;
    act(() => {
      row = handle.current!.scrollToIndex(350); // drawn before it returns
      expect(row?.cells[0].textContent).toBe('D350');
    });
    expect(row).toBe(screen.getByText('D350').closest('tr'));
    expect(area().scrollTop).toBe(scrollTopFor(350, { count: 400, scrollTop: 0, rowHeight: 35, bodyTop: 33, viewportHeight: 0 }));
    expect(handle.current!.scrollToIndex(400)).toBeNull();
    expect(handle.current!.scrollToIndex(-1)).toBeNull();
  });
});
