// What the main view draws in each state, and the host's "Sincronizza ora".
import { act, fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { file, FILES, folder, startApp, startSignedIn } from './app';

const RED = 'rgb(248, 113, 113)';
const AMBER = 'rgb(251, 191, 36)';
const ACCENT = 'rgb(252, 211, 77)';
const statusBar = () => screen.getByRole('button', { name: 'Esci' }).parentElement!;
const rowActions = (name: string) =>
  within(screen.getByText(name).closest('tr')!).queryAllByRole('button').map((b) => b.title);
const iconClasses = (el: Element) => [...el.querySelectorAll('svg')].map((s) => s.classList[1]);

describe('content area', () => {
  it.each([
    ['normal', false, 'Nessun file'],
    ['trash', true, 'Cestino vuoto'],
  ])('empty listing in %s mode', async (_, trash, message) => {
    const { rec } = await startSignedIn();
    if (trash) {
      fireEvent.click(screen.getByTitle('Cestino'));
      await rec.last().reply(200, { files: [] });
    }
    expect(screen.getByText(message)).toBeTruthy();
    expect(screen.getByText('Trascina file qui o clicca Carica')).toBeTruthy();
    expect(screen.queryByRole('table')).toBeNull();
  });

  it.each<[string, Record<string, unknown>, string[]]>([
    ['a folder path', { location: 'Lavoro / 2026' }, ['f1.txt', 'Lavoro / 2026']],
    ['the root', { location: '' }, ['f1.txt', 'Home']],
    ['none (a folder listing)', {}, ['f1.txt']],
  ])('the location under the name: %s', async (_, extra, lines) => {
    const { rec } = await startSignedIn();
    fireEvent.change(screen.getByPlaceholderText('Cerca...'), { target: { value: 'f' } });
    await rec.last().reply(200, { files: [file('f1', extra)] });
    const cell = screen.getByText('f1.txt').closest('td')!;
    expect([...cell.querySelectorAll('span')].map((el) => el.textContent)).toEqual(lines);
  });

  it('an empty JSON object: no items, no breadcrumb, no quota; sign-out stays', async () => {
    await startSignedIn({});
    expect(statusBar().children).toHaveLength(2);
    expect(statusBar().textContent).toBe('0 elementi Esci');
  });

  it('draws rows: markers, sizes, dates, counters and the actions of each mode', async () => {
    const { rec } = await startSignedIn({
      files: [
        folder('Docs', { _count: { shares: 2, children: 7 } }),
        file('fav', { isFavorite: true, size: '1536', mimeType: 'application/pdf' }),
        folder('Bare', { _count: undefined }),
      ],
    });
    const rows = (screen.getAllByRole('row') as HTMLTableRowElement[]).map((r) => [...r.cells].map((c) => c.textContent));
    expect(rows).toEqual([
      ['Nome', 'Dim.', 'Modificato', ''],
      ['Docs', '7', '05 dic, 09:07', ''],
      ['fav.txt', '1.5 KB', '05 dic, 09:07', ''],
      ['Bare', '0', '05 dic, 09:07', ''],
    ]);
    expect(iconClasses(screen.getByText('Docs').parentElement!)).toEqual(['lucide-folder', 'lucide-share-2']);
    expect(iconClasses(screen.getByText('fav.txt').parentElement!)).toEqual(['lucide-file-text', 'lucide-star']);
    expect(rowActions('Docs')).toEqual(['Preferiti', 'Cestina']);
    expect(rowActions('fav.txt')).toEqual(['Scarica', 'Preferiti', 'Cestina']);
    expect(iconClasses(within(screen.getByText('fav.txt').closest('tr')!).getByTitle('Preferiti'))).toEqual(['lucide-star-off']);
    fireEvent.click(screen.getByTitle('Cestino'));
    await rec.last().reply(200, { files: [file('gone')] });
    expect(rowActions('gone.txt')).toEqual(['Ripristina', 'Elimina']);
    expect(within(screen.getByText('gone.txt').closest('tr')!).getByTitle('Elimina').style.color).toBe(RED);
  });

  it('a row is highlighted while the pointer is over it', async () => {
    await startSignedIn({ files: [file('a')] });
    const row = screen.getByText('a.txt').closest('tr')!;
    fireEvent.mouseEnter(row);
    expect(row.style.background).toBe('rgb(250, 250, 248)');
    fireEvent.mouseLeave(row);
    expect(row.style.background).toBe('transparent');
  });

  it('a refused listing after moving keeps the previous items and breadcrumb', async () => {
    const { rec } = await startSignedIn({ files: [file('a')], breadcrumb: [{ uid: 'P', name: 'Progetti' }] });
    fireEvent.click(screen.getByRole('button', { name: 'Progetti' }));
    await rec.last().reply(403);
    expect(screen.getByText('a.txt')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Progetti' })).toBeTruthy();
  });
});

describe('status bar', () => {
  it.each<[number | undefined, string, string, string]>([
    [120, RED, '100%', '120%'],
    [90.5, RED, '90.5%', '90.5%'],
    [90, AMBER, '90%', '90%'],
    [70.1, AMBER, '70.1%', '70.1%'],
    [70, ACCENT, '70%', '70%'],
    [undefined, ACCENT, '0%', '0%'],
  ])('percentage %j: fill %s, width %s, text %s', async (percentage, colour, width, text) => {
    await startSignedIn({ files: [file('one')], storage: { used: '1536', limit: 1073741824, percentage } });
    const quota = statusBar().children[1] as HTMLElement;
    const fill = quota.children[1].firstElementChild as HTMLElement;
    expect(quota.textContent).toBe(`1.5 KB / 1 GB${text}`);
    expect([fill.style.background, fill.style.width, fill.style.transition]).toEqual([colour, width, 'width 0.3s']);
    expect(statusBar().firstElementChild!.textContent).toBe('1 elementi');
  });
});

describe('title bar and sync status', () => {
  it('the bar itself carries the drag-region marker, none of its children', async () => {
    await startSignedIn();
    const marked = document.querySelectorAll('[data-redar-drag-region]');
    expect(marked).toHaveLength(1);
    expect(marked[0].getAttribute('data-redar-drag-region')).toBe('true');
    expect(within(marked[0] as HTMLElement).getByText('Nuvora Redar')).toBeTruthy();
  });

  it('outside the host nothing listens and nothing fails', async () => {
    await startSignedIn();
    expect(screen.getByText('Aggiornato')).toBeTruthy();
  });

  it('"sync-now" lists again with the syncing status while the main view is shown', async () => {
    let handler: ((e: unknown) => void) | undefined;
    const unlisten = vi.fn();
    const listen = vi.fn(async (event: string, h: (e: unknown) => void) => {
      expect(event).toBe('sync-now');
      handler = h;
      return unlisten;
    });
    window.__REDAR_BRIDGE__ = { invoke: vi.fn(), listen };
    const { rec, view } = await startApp('tok-1');
    act(() => handler!({ event: 'sync-now', payload: null })); // sign-in view: ignored
    expect(rec.requests).toHaveLength(1);
    await rec.requests[0].reply(200);
    await rec.last().reply(200, {});
    rec.clear();

    act(() => handler!({ event: 'sync-now', payload: null }));
    expect(rec.requests.map((r) => r.url)).toEqual([`${FILES}?`]);
    expect(screen.getByText('Sincronizzazione...').previousElementSibling!.classList).toContain('lucide-cloud');
    await rec.last().reply(200, { files: [file('new')] });
    expect(screen.getByText('Aggiornato').previousElementSibling!.classList).toContain('lucide-check');
    expect(screen.getByText('new.txt')).toBeTruthy();

    view.unmount();
    // Strict mode registers, unregisters and registers again: every registration is undone.
    expect(unlisten).toHaveBeenCalledTimes(listen.mock.calls.length);
  });

  it('a bridge that refuses the listener leaves the document working', async () => {
    window.__REDAR_BRIDGE__ = { invoke: vi.fn(), listen: vi.fn().mockRejectedValue('not allowed') };
    await startSignedIn({ files: [file('a')] });
    expect(screen.getByText('a.txt')).toBeTruthy();
  });
});

describe('toolbar', () => {
  it('breadcrumb entries in order with separators; a long name is cut with an ellipsis', async () => {
    await startSignedIn({ breadcrumb: [{ uid: 'A', name: 'Alpha' }, { uid: 'B', name: 'B'.repeat(60) }] });
    const crumbs = screen.getByRole('button', { name: 'Alpha' }).parentElement!;
    expect(iconClasses(crumbs)).toEqual(['lucide-chevron-right', 'lucide-chevron-right']);
    const long = screen.getByRole('button', { name: 'B'.repeat(60) });
    expect([long.style.maxWidth, long.style.textOverflow, long.style.whiteSpace]).toEqual(['100px', 'ellipsis', 'nowrap']);
  });

  it('the upload button opens the hidden multi-file picker', async () => {
    await startSignedIn();
    const input = document.querySelector('input[type=file]') as HTMLInputElement;
    const click = vi.spyOn(input, 'click');
    fireEvent.click(screen.getByTitle('Carica'));
    expect(click).toHaveBeenCalledOnce();
    expect([input.multiple, input.style.display]).toEqual([true, 'none']);
    expect(screen.getByTitle('Carica').textContent).toBe(' Carica');
  });
});
