// Actions on a selection in the real client and views (requests recorded and answered by the test):
// a selection of 20,000 rows drawn like one, a bulk move to the trash that keeps six requests under
// way and sums up its one failure, a move or copy through the folder chooser into a folder where
// the name is taken, Ctrl+X / Ctrl+C on the focused row, and the menu on a selection in the trash.
import { fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { file, FILES, folder, startSignedIn } from './app';

const rowOf = (name: string) => screen.getByText(name, { exact: true }).closest('tr')!;
const drawnRows = () => document.querySelectorAll('tbody tr[data-row-index]');
const selectedRows = () => document.querySelectorAll('tbody tr[aria-selected=true]');
const files = (n: number) => Array.from({ length: n }, (_, i) => file(`f${i}`, { version: 1 }));

describe('the selection drawn', () => {
  it('Ctrl+A on 20,000 rows selects them all, draws only the rows in view, and says how many', async () => {
    await startSignedIn({ files: files(20000) });
    const drawn = drawnRows().length;
    expect(drawn).toBeLessThan(100);
    fireEvent.keyDown(rowOf('f0.txt'), { key: 'a', ctrlKey: true });
    expect(selectedRows().length).toBe(drawn);
    expect(drawnRows().length).toBe(drawn);
    expect(screen.getByText('20000 elementi selezionati')).toBeTruthy();
  });
});

describe('a bulk move to the trash', () => {
  it('keeps six requests under way, starts the next as one ends, and gives one message for its one failure', async () => {
    const { rec } = await startSignedIn({ files: files(10) });
    fireEvent.click(rowOf('f0.txt'));
    fireEvent.click(rowOf('f9.txt'), { shiftKey: true });
    fireEvent.keyDown(rowOf('f9.txt'), { key: 'Delete' });
    await Promise.resolve();
    const sent = () => rec.requests.filter((r) => r.method === 'PUT');
    expect(sent().map((r) => r.url)).toEqual([0, 1, 2, 3, 4, 5].map((i) => `${FILES}/f${i}`));
    await sent()[2].reply(404, { error: 'no such item', code: 'not_found' });
    expect(sent()).toHaveLength(7);
    for (let i = 0; i < 10; i += 1) if (i !== 2) await sent()[i].reply(200, {});
    expect(sent()).toHaveLength(10);
    expect(sent().every((r) => r.body === '{"isDeleted":true}')).toBe(true);
    expect(screen.getByText("«f2.txt»: L'elemento non esiste più")).toBeTruthy();
    expect(rec.requests.filter((r) => r.method === 'GET')).toHaveLength(1); // one closing listing
  });
});

describe('a move or copy through the chooser into a folder where the name is taken', () => {
  it.each<[string, string, string, string, string | null]>([
    ['a move kept both: the first free numbered name', 'Sposta in…', 'Sposta qui', `${FILES}/f1`, '{"parentId":"D2","name":"f1 (2).txt"}'],
    ['a copy kept both: numbered by the service', 'Copia in…', 'Copia qui', `${FILES}/f1/copy`, '{"parentId":"D2"}'],
  ])('%s', async (_, entry, confirm, url, body) => {
    const { rec } = await startSignedIn({ files: [folder('D1'), file('f1', { version: 4 })] });
    fireEvent.contextMenu(rowOf('f1.txt'));
    fireEvent.click(screen.getByText(entry));
    expect(rec.last().url).toBe(`${FILES}?`);
    await rec.last().reply(200, { files: [folder('D1'), folder('D2'), file('f1')] });
    const tree = screen.getByRole('tree', { name: 'Cartelle' });
    expect([...tree.querySelectorAll('[role=treeitem]')].map((el) => el.textContent)).toEqual(['Home', 'D1', 'D2']);
    fireEvent.click(screen.getByRole('treeitem', { name: 'D2' }));
    expect(rec.last().url).toBe(`${FILES}?parentId=D2`); // opened: its subfolders
    await rec.last().reply(200, { files: [] });
    fireEvent.click(screen.getByRole('button', { name: confirm }));
    expect(rec.last().url).toBe(`${FILES}?parentId=D2`); // the target's names
    await rec.last().reply(200, { files: [file('f1'), file('f1 (1)', { name: 'f1 (1).txt' })] });
    screen.getByRole('alertdialog', { name: '«f1.txt» esiste già in «D2»' });
    fireEvent.click(screen.getByRole('button', { name: 'Mantieni entrambi' }));
    await Promise.resolve();
    expect(rec.last()).toMatchObject({ url, body });
    if (entry === 'Sposta in…') expect(rec.last().headers['if-match']).toBe('"4"');
  });

  it('"Salta" sends nothing but the closing listing', async () => {
    const { rec } = await startSignedIn({ files: [folder('D1'), file('f1')] });
    fireEvent.contextMenu(rowOf('f1.txt'));
    fireEvent.click(screen.getByText('Sposta in…'));
    await rec.last().reply(200, { files: [folder('D1')] });
    fireEvent.click(screen.getByRole('treeitem', { name: 'D1' }));
    await rec.last().reply(200, { files: [] });
    fireEvent.click(screen.getByRole('button', { name: 'Sposta qui' }));
    await rec.last().reply(200, { files: [file('f1')] });
    rec.clear();
    fireEvent.click(screen.getByRole('button', { name: 'Salta' }));
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(rec.requests.map((r) => `${r.method} ${r.url}`)).toEqual([`GET ${FILES}?`]);
  });
});

describe('Ctrl+X / Ctrl+C on the focused row with nothing selected, then Ctrl+V in another folder', () => {
  it.each<[string, string, string, string]>([
    ['x', 'PUT', `${FILES}/f1`, '{"parentId":"D1"}'],
    ['c', 'POST', `${FILES}/f1/copy`, '{"parentId":"D1"}'],
  ])('Ctrl+%s sends %s %s', async (key, method, url, body) => {
    const { rec } = await startSignedIn({ files: [folder('D1'), file('f1')] });
    rowOf('f1.txt').focus();
    expect(selectedRows()).toHaveLength(0);
    fireEvent.keyDown(rowOf('f1.txt'), { key, ctrlKey: true });
    fireEvent.doubleClick(rowOf('D1'));
    await rec.last().reply(200, { files: [], breadcrumb: [{ uid: 'D1', name: 'D1' }] });
    rec.clear();
    fireEvent.keyDown(document.body, { key: 'v', ctrlKey: true });
    expect(rec.requests.map((r) => r.url)).toEqual([`${FILES}?parentId=D1`]);
    await rec.last().reply(200, { files: [] });
    expect(rec.last()).toMatchObject({ method, url, body });
  });
});

describe('the menu on a selection in the trash', () => {
  it.each<[string, boolean, string, string | null]>([
    ['Ripristina', false, 'PUT', '{"isDeleted":false}'],
    ['Elimina definitivamente', true, 'DELETE', null],
  ])('"%s" goes to every selected item (asking first: %s)', async (entry, asks, method, body) => {
    const { rec } = await startSignedIn({ files: [] });
    fireEvent.click(screen.getByTitle('Cestino'));
    await rec.last().reply(200, { files: files(4) });
    rec.clear();
    fireEvent.click(rowOf('f1.txt'));
    fireEvent.click(rowOf('f3.txt'), { shiftKey: true });
    fireEvent.contextMenu(rowOf('f2.txt'));
    expect(screen.getByRole('menu', { name: 'Azioni per 3 elementi' })).toBeTruthy();
    fireEvent.click(screen.getByText(entry));
    if (asks) {
      expect(rec.requests).toEqual([]);
      const question = screen.getByRole('alertdialog', { name: 'Eliminare definitivamente?' });
      fireEvent.click(within(question).getByRole('button', { name: 'Elimina' }));
    }
    await Promise.resolve();
    expect(rec.requests.map((r) => [r.method, r.url, r.body])).toEqual(
      ['f1', 'f2', 'f3'].map((uid) => [method, `${FILES}/${uid}`, body]),
    );
  });
});
