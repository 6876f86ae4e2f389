// The app's own context menu: what it offers where, how the keyboard works it, and that the web
// view's menu is held back everywhere but in text fields.
import { fireEvent, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { file, FILES, folder, startSignedIn } from './app';

const listing = { files: [folder('D1'), file('f1', { isFavorite: true })] };
const rowOf = (name: string) => screen.getByText(name).closest('tr')!;
const menu = () => screen.queryByRole('menu');
// Plain items and on/off items alike.
const menuItems = () => [...menu()!.querySelectorAll<HTMLElement>('[role=menuitem], [role=menuitemcheckbox]')];
const labels = () => menuItems().map((el) => el.textContent);
const menuItem = (label: string) => menuItems().find((el) => el.textContent === label)!;

describe('the context menu', () => {
  it.each<[string, () => Element, boolean, string, string[]]>([
    ['a folder row', () => rowOf('D1'), false, 'Azioni per D1', ['Apri', 'Rinomina', 'Sposta in…', 'Copia in…', 'Condividi', 'Preferiti', 'Cestina']],
    ['a file row', () => rowOf('f1.txt'), false, 'Azioni per f1.txt', ['Scarica', 'Rinomina', 'Sposta in…', 'Copia in…', 'Condividi', 'Preferiti', 'Cestina']],
    ['a row in the trash', () => rowOf('f1.txt'), true, 'Azioni per f1.txt', ['Ripristina', 'Elimina definitivamente']],
    ['the listing outside the rows', () => screen.getByRole('table').parentElement!, false, 'Azioni', ['Nuova cartella', 'Carica cartella', 'Aggiorna']],
  ])('on %s: its items, named for screen readers; the default menu held back', async (_, target, trash, name, items) => {
    const { rec } = await startSignedIn(listing);
    if (trash) {
      fireEvent.click(screen.getByTitle('Cestino'));
      await rec.last().reply(200, { files: [file('f1')] });
    }
    const shown = fireEvent.contextMenu(target());
    expect(shown).toBe(false); // default prevented
    expect(screen.getByRole('menu', { name })).toBeTruthy();
    expect(labels()).toEqual(items);
  });

  it('a text field keeps its own menu', async () => {
    await startSignedIn(listing);
    expect(fireEvent.contextMenu(screen.getByPlaceholderText('Cerca...'))).toBe(true);
    expect(menu()).toBeNull();
  });

  it.each([
    ['the Menu key', { key: 'ContextMenu' }],
    ['Shift+F10', { key: 'F10', shiftKey: true }],
  ])('%s on the focused row opens it; arrows, Home, End move; Escape closes and gives the focus back', async (_, key) => {
    await startSignedIn(listing);
    const row = rowOf('f1.txt');
    row.focus();
    fireEvent.keyDown(row, key);
    const items = menuItems();
    expect(document.activeElement).toBe(items[0]);
    for (const [press, at] of [['ArrowDown', 1], ['ArrowDown', 2], ['ArrowUp', 1], ['End', 6], ['ArrowDown', 0], ['ArrowUp', 6], ['Home', 0]] as const) {
      fireEvent.keyDown(document.activeElement!, { key: press });
      expect(document.activeElement).toBe(items[at]);
    }
    expect(items[5].getAttribute('aria-checked')).toBe('true');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(menu()).toBeNull();
    expect(document.activeElement).toBe(row);
  });

  it.each<[string, string, string | null]>([
    ['Cestina', 'PUT', '{"isDeleted":true}'],
    ['Preferiti', 'PUT', '{"isFavorite":false}'],
    ['Scarica', 'GET', null],
  ])('"%s" runs its action on the row', async (label, method, body) => {
    const { rec } = await startSignedIn(listing);
    fireEvent.contextMenu(rowOf('f1.txt'));
    fireEvent.click(menuItem(label));
    expect(menu()).toBeNull();
    expect(rec.requests).toEqual([expect.objectContaining({ url: `${FILES}/f1`, method, body })]);
  });

  it('"Rinomina" opens the name field; "Elimina definitivamente" asks first', async () => {
    const { rec } = await startSignedIn(listing);
    fireEvent.contextMenu(rowOf('f1.txt'));
    fireEvent.click(menuItem('Rinomina'));
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Nuovo nome' }));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    fireEvent.click(screen.getByTitle('Cestino'));
    await rec.last().reply(200, { files: [file('f1')] });
    rec.clear();
    fireEvent.contextMenu(rowOf('f1.txt'));
    fireEvent.click(menuItem('Elimina definitivamente'));
    expect(screen.getByRole('alertdialog', { name: 'Eliminare definitivamente?' })).toBeTruthy();
    expect(rec.requests).toHaveLength(0);
  });
});
