// The main view with the keyboard: the Tab order, the listing's single Tab stop and its keys, the
// keys of the whole view, and the names that assistive technologies read.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { file, FILES, folder, startSignedIn } from './app';
import type { Recorder } from './recorder';

const urls = (rec: Recorder) => rec.requests.map((r) => r.url);
const row = (name: string) => screen.getByText(name).closest('tr')!;
const focused = () => document.activeElement;
const search = () => screen.getByRole('textbox', { name: 'Cerca' }) as HTMLInputElement;

/** What Tab reaches, in order: each stop by its name, a listing row as "row <name>". */
function tabStops(): string[] {
  const candidates = document.querySelectorAll<HTMLElement>('button, input, [tabindex]');
  return [...candidates]
    .filter((el) => el.tabIndex >= 0 && !(el instanceof HTMLInputElement && el.type === 'file'))
    .map((el) =>
      el instanceof HTMLTableRowElement
        ? `row ${el.cells[0].textContent}`
        : el.getAttribute('aria-label') || el.title || el.textContent!.trim(),
    );
}

const LISTING = {
  files: [folder('Docs'), file('a'), file('b')],
  breadcrumb: [{ uid: 'P', name: 'Progetti' }],
};

describe('Tab order', () => {
  it('toolbar, search, tools, the listing as one stop with its buttons, then "Esci"', async () => {
    await startSignedIn(LISTING);
    expect(tabStops()).toEqual([
      'Home', 'Progetti', 'Cerca', 'Nuova cartella', 'Carica', 'Cestino', 'Aggiorna',
      'row Docs', 'Preferiti', 'Cestina', 'Esci',
    ]);
    fireEvent.focus(within(row('b.txt')).getByTitle('Scarica')); // a click on a row's button, say
    expect(tabStops().slice(7)).toEqual(['row b.txt', 'Scarica', 'Preferiti', 'Cestina', 'Esci']);
  });
});

describe('keys inside the listing', () => {
  it('arrows, Home and End move the focus and the Tab stop, within the ends', async () => {
    await startSignedIn(LISTING);
    act(() => row('Docs').focus());
    const steps: [string, string][] = [
      ['ArrowDown', 'a.txt'], ['ArrowDown', 'b.txt'], ['ArrowDown', 'b.txt'],
      ['Home', 'Docs'], ['ArrowUp', 'Docs'], ['End', 'b.txt'], ['ArrowUp', 'a.txt'],
    ];
    for (const [key, name] of steps) {
      const notDefault = fireEvent.keyDown(focused()!, { key });
      expect([key, focused()]).toEqual([key, row(name)]);
      expect(notDefault).toBe(false); // the content area does not scroll as well
    }
    expect(tabStops().filter((s) => s.startsWith('row '))).toEqual(['row a.txt']);
  });

  it('Enter opens a folder or downloads a file; Delete moves to the trash, and does nothing in the trash', async () => {
    vi.spyOn(window, 'open').mockReturnValue(null);
    const { rec } = await startSignedIn(LISTING);
    fireEvent.keyDown(row('a.txt'), { key: 'Enter' });
    fireEvent.keyDown(row('b.txt'), { key: 'Delete' });
    expect(rec.requests.map((r) => [r.method, r.url, r.body])).toEqual([
      ['GET', `${FILES}/a`, null],
      ['PUT', `${FILES}/b`, '{"isDeleted":true}'],
    ]);
    fireEvent.keyDown(row('Docs'), { key: 'Enter' });
    expect(rec.last().url).toBe(`${FILES}?parentId=Docs`);
    fireEvent.click(screen.getByTitle('Cestino'));
    await rec.last().reply(200, { files: [file('t')] });
    rec.clear();
    fireEvent.keyDown(row('t.txt'), { key: 'Delete' });
    fireEvent.keyDown(within(row('t.txt')).getByTitle('Elimina'), { key: 'Enter' }); // the button's own key
    expect(rec.requests).toHaveLength(0);
  });

  it('after a change the new table gives the focus back to the same place in the listing', async () => {
    const { rec } = await startSignedIn(LISTING);
    act(() => row('a.txt').focus());
    fireEvent.keyDown(row('a.txt'), { key: 'Delete' });
    await rec.last().reply(200);
    expect(screen.queryByRole('table')).toBeNull(); // "Caricamento..." meanwhile
    await rec.last().reply(200, { files: [folder('Docs'), file('b')] });
    expect(focused()).toBe(row('b.txt'));
    expect(row('b.txt').tabIndex).toBe(0);
  });

  it('a listing that ends empty does not hand the focus to a later table', async () => {
    const { rec } = await startSignedIn(LISTING);
    act(() => row('Docs').focus());
    fireEvent.keyDown(row('Docs'), { key: 'Enter' });
    await rec.last().reply(200, { files: [] });
    fireEvent.click(screen.getByTitle('Aggiorna'));
    await rec.last().reply(200, { files: [file('x')] });
    expect(focused()).toBe(document.body);
    expect(row('x.txt').tabIndex).toBe(0);
  });
});

describe('keys of the whole view', () => {
  it('Ctrl+F focuses the search field instead of the find bar', async () => {
    await startSignedIn(LISTING);
    expect(fireEvent.keyDown(window, { key: 'f', ctrlKey: true })).toBe(false);
    expect(focused()).toBe(search());
  });

  it('F5 and Ctrl+R list again once each, never reloading; a held key lists once', async () => {
    const { rec } = await startSignedIn(LISTING);
    expect(fireEvent.keyDown(window, { key: 'F5' })).toBe(false);
    expect(fireEvent.keyDown(window, { key: 'F5', repeat: true })).toBe(false);
    expect(fireEvent.keyDown(search(), { key: 'R', ctrlKey: true })).toBe(false);
    expect(urls(rec)).toEqual([`${FILES}?`, `${FILES}?`]);
  });

  it('Escape in the search field empties it with one listing; with nothing typed it does nothing', async () => {
    const { rec } = await startSignedIn(LISTING);
    fireEvent.change(search(), { target: { value: 'ab' } });
    rec.clear();
    fireEvent.keyDown(search(), { key: 'Escape' });
    expect(search().value).toBe('');
    expect(urls(rec)).toEqual([`${FILES}?`]);
    fireEvent.click(screen.getByTitle('Cestino'));
    rec.clear();
    fireEvent.keyDown(search(), { key: 'Escape' });
    expect(rec.requests).toHaveLength(0); // still in the trash
  });

  it('Escape in the new-folder field closes the bar and gives the focus back to "Nuova cartella"', async () => {
    await startSignedIn(LISTING);
    fireEvent.click(screen.getByTitle('Nuova cartella'));
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Nome cartella' }), { key: 'Escape' });
    expect(screen.queryByPlaceholderText('Nome cartella')).toBeNull();
    expect(focused()).toBe(screen.getByTitle('Nuova cartella'));
  });

  it('Alt+ArrowUp goes to the parent, where the folder left holds the Tab stop; at the root nothing', async () => {
    const { rec } = await startSignedIn({ files: [folder('A')] });
    fireEvent.keyDown(window, { key: 'ArrowUp', altKey: true });
    expect(rec.requests).toHaveLength(0);
    const breadcrumbA = [{ uid: 'A', name: 'A' }];
    fireEvent.keyDown(row('A'), { key: 'Enter' });
    await rec.last().reply(200, { files: [folder('B'), folder('C')], breadcrumb: breadcrumbA });
    fireEvent.keyDown(row('C'), { key: 'Enter' });
    await rec.last().reply(200, { files: [], breadcrumb: [...breadcrumbA, { uid: 'C', name: 'C' }] });
    rec.clear();
    expect(fireEvent.keyDown(window, { key: 'ArrowUp', altKey: true })).toBe(false);
    expect(urls(rec)).toEqual([`${FILES}?parentId=A`]);
    await rec.last().reply(200, { files: [folder('B'), folder('C')], breadcrumb: breadcrumbA });
    expect(row('C').tabIndex).toBe(0);
    fireEvent.keyDown(row('C'), { key: 'ArrowUp', altKey: true }); // from a row too, and not as a row key
    expect(urls(rec)).toEqual([`${FILES}?parentId=A`, `${FILES}?`]);
  });

  it('Alt+ArrowUp in a search does nothing', async () => {
    const { rec } = await startSignedIn({ files: [], breadcrumb: [{ uid: 'A', name: 'A' }] });
    fireEvent.click(screen.getByRole('button', { name: 'A' }));
    await rec.last().reply(200, { files: [], breadcrumb: [{ uid: 'A', name: 'A' }] });
    fireEvent.change(search(), { target: { value: 'q' } });
    await rec.last().reply(200, { files: [file('q')] }); // a search answers without a breadcrumb
    rec.clear();
    fireEvent.keyDown(window, { key: 'ArrowUp', altKey: true });
    expect(rec.requests).toHaveLength(0);
  });
});

describe('names', () => {
  it('every button has a name, the close button is "Chiudi", the listing has column headers', async () => {
    const { rec } = await startSignedIn(LISTING);
    fireEvent.click(screen.getByTitle('Nuova cartella'));
    expect(screen.queryAllByRole('button', { name: '' })).toEqual([]);
    expect(screen.getByRole('button', { name: 'Chiudi' })).toBeTruthy();
    const headers = within(screen.getByRole('table')).getAllByRole('columnheader');
    expect(headers.map((h) => h.textContent || h.getAttribute('aria-label'))).toEqual(['Nome', 'Dim.', 'Modificato', 'Azioni']);
    fireEvent.click(screen.getByTitle('Cestino'));
    await rec.last().reply(200, { files: [file('t')] });
    expect(screen.queryAllByRole('button', { name: '' })).toEqual([]);
    expect(screen.getByRole('button', { name: 'Elimina' })).toBeTruthy();
  });
});
