// Browser operations: the exact requests, the listings that follow, and their order.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { file, FILES, folder, startSignedIn } from './app';
import type { Recorder } from './recorder';

const AUTH = { authorization: 'Bearer tok-1' };
const JSON_AUTH = { ...AUTH, 'content-type': 'application/json' };
const row = (name: string) => screen.getByText(name).closest('tr')!;
const rowButton = (name: string, title: string) => within(row(name)).getByTitle(title);
const toolbar = (title: string) => screen.getByTitle(title);
const search = () => screen.getByPlaceholderText('Cerca...');
const urls = (rec: Recorder) => rec.requests.map((r) => r.url);
const names = () => (screen.queryAllByRole('row') as HTMLTableRowElement[]).slice(1).map((r) => r.cells[0].textContent);

function pickFiles(...files: File[]) {
  const input = document.querySelector('input[type=file]') as HTMLInputElement;
  fireEvent.change(input, { target: { files } });
}

const txt = (name: string) => new File(['x'], name, { type: 'text/plain' });

describe('listing inputs', () => {
  it('moves through folders; home at the root sends nothing', async () => {
    const { rec } = await startSignedIn({ breadcrumb: [{ uid: 'F1', name: 'Docs' }] });
    fireEvent.click(toolbar('Home'));
    expect(rec.requests).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Docs' }));
    expect(rec.last()).toMatchObject({ url: `${FILES}?parentId=F1`, method: 'GET', headers: AUTH, body: null });
    fireEvent.click(toolbar('Home'));
    expect(urls(rec)).toEqual([`${FILES}?parentId=F1`, `${FILES}?`]);
  });

  it('each keystroke lists; overlapping answers are applied in arrival order', async () => {
    const { rec } = await startSignedIn();
    fireEvent.change(search(), { target: { value: 'a' } });
    fireEvent.change(search(), { target: { value: 'a b' } });
    expect(urls(rec)).toEqual([`${FILES}?search=a`, `${FILES}?search=a%20b`]);
    await rec.requests[1].reply(200, { files: [file('second')] });
    expect(names()).toEqual(['second.txt']);
    await rec.requests[0].reply(200, { files: [file('first')] });
    expect(names()).toEqual(['first.txt']); // sent first, arrived last: shown
  });

  it('each listing clears "Caricamento..." at its own end', async () => {
    const { rec } = await startSignedIn({ files: [file('old')] });
    fireEvent.change(search(), { target: { value: 'a' } });
    fireEvent.change(search(), { target: { value: 'ab' } });
    expect(screen.getByText('Caricamento...')).toBeTruthy();
    expect(screen.queryByRole('table')).toBeNull();
    await rec.requests[0].reply(500);
    expect(screen.queryByText('Caricamento...')).toBeNull();
    expect(names()).toEqual(['old.txt']); // a failed listing keeps the previous items
  });

  it('in folder F: trash on lists the trash, off lists F again; search text is dropped', async () => {
    const { rec } = await startSignedIn({ breadcrumb: [{ uid: 'F', name: 'F' }] });
    fireEvent.click(screen.getByRole('button', { name: 'F' }));
    fireEvent.change(search(), { target: { value: 'q' } });
    fireEvent.click(toolbar('Cestino'));
    expect(toolbar('Cestino').style.color).toBe('rgb(248, 113, 113)');
    expect((search() as HTMLInputElement).value).toBe('');
    fireEvent.click(toolbar('Cestino'));
    expect(toolbar('Cestino').style.color).toBe('');
    expect(urls(rec)).toEqual([`${FILES}?parentId=F`, `${FILES}?search=q`, `${FILES}?deleted=true`, `${FILES}?parentId=F`]);
  });

  it('typing leaves trash mode; emptying the field lists the folder again', async () => {
    const { rec } = await startSignedIn();
    fireEvent.click(toolbar('Cestino'));
    fireEvent.change(search(), { target: { value: 'x' } });
    fireEvent.change(search(), { target: { value: '' } });
    expect(urls(rec)).toEqual([`${FILES}?deleted=true`, `${FILES}?search=x`, `${FILES}?`]);
  });

  it('"Aggiorna" lists the current place again', async () => {
    const { rec } = await startSignedIn();
    fireEvent.click(toolbar('Aggiorna'));
    expect(urls(rec)).toEqual([`${FILES}?`]);
  });
});

describe('row operations', () => {
  const listing = { files: [file('f1'), folder('D1'), file('fav', { isFavorite: true }), file('a/b', { isFavorite: undefined })] };

  it.each<[string, string, string, { url: string; method: string; headers: Record<string, string>; body: string | null }]>([
    ['f1.txt', 'Preferiti', 'favourite on', { url: `${FILES}/f1`, method: 'PUT', headers: JSON_AUTH, body: '{"isFavorite":true}' }],
    ['fav.txt', 'Preferiti', 'favourite off', { url: `${FILES}/fav`, method: 'PUT', headers: JSON_AUTH, body: '{"isFavorite":false}' }],
    ['a/b.txt', 'Preferiti', 'absent flag, encoded uid', { url: `${FILES}/a%2Fb`, method: 'PUT', headers: JSON_AUTH, body: '{"isFavorite":true}' }],
    ['D1', 'Cestina', 'move to trash', { url: `${FILES}/D1`, method: 'PUT', headers: JSON_AUTH, body: '{"isDeleted":true}' }],
  ])('%s "%s" (%s) sends its request and lists again whatever the status', async (name, title, _, expected) => {
    const { rec } = await startSignedIn(listing);
    fireEvent.click(rowButton(name, title));
    expect(rec.requests).toEqual([expect.objectContaining(expected)]);
    await rec.requests[0].reply(500);
    expect(urls(rec)).toEqual([expected.url, `${FILES}?`]);
  });

  // A delete for good is sent only once its question is answered with "Elimina".
  it.each<[string, boolean, { url: string; method: string; headers: Record<string, string>; body: string | null }]>([
    ['Ripristina', false, { url: `${FILES}/f1`, method: 'PUT', headers: JSON_AUTH, body: '{"isDeleted":false}' }],
    ['Elimina', true, { url: `${FILES}/f1`, method: 'DELETE', headers: AUTH, body: null }],
  ])('trash mode "%s"', async (title, asks, expected) => {
    const { rec } = await startSignedIn(listing);
    fireEvent.click(toolbar('Cestino'));
    await rec.last().reply(200, { files: [file('f1')] });
    rec.clear();
    fireEvent.click(rowButton('f1.txt', title));
    if (asks) {
      expect(rec.requests).toHaveLength(0);
      fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Elimina' }));
    }
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(rec.requests).toEqual([expect.objectContaining(expected)]);
    await rec.requests[0].reply(204);
    expect(urls(rec)).toEqual([expected.url, `${FILES}?deleted=true`]);
  });

  it.each<[string, (dialog: HTMLElement) => void]>([
    ['Escape', (dialog) => fireEvent.keyDown(dialog, { key: 'Escape' })],
    ['"Annulla"', (dialog) => fireEvent.click(within(dialog).getByRole('button', { name: 'Annulla' }))],
  ])('the question before a delete for good: named, holds the focus, %s cancels', async (_, cancel) => {
    const { rec } = await startSignedIn(listing);
    fireEvent.click(toolbar('Cestino'));
    await rec.last().reply(200, { files: [file('f1')] });
    rec.clear();
    const button = rowButton('f1.txt', 'Elimina');
    button.focus();
    fireEvent.click(button);
    const dialog = screen.getByRole('alertdialog', { name: 'Eliminare definitivamente?' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.getElementById(dialog.getAttribute('aria-describedby')!)?.textContent).toBe('Non si potrà annullare.');
    const [cancelButton, confirmButton] = within(dialog).getAllByRole('button');
    expect(document.activeElement).toBe(cancelButton);
    fireEvent.keyDown(cancelButton, { key: 'Tab' });
    expect(document.activeElement).toBe(confirmButton);
    fireEvent.keyDown(confirmButton, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(cancelButton);
    cancel(dialog);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(document.activeElement).toBe(button);
    expect(rec.requests).toHaveLength(0);
  });

  it('a rejected request ends the operation without a listing', async () => {
    const { rec } = await startSignedIn(listing);
    fireEvent.click(rowButton('f1.txt', 'Cestina'));
    await rec.requests[0].fail();
    expect(rec.requests).toHaveLength(1);
  });

  it('the closing listing is made for the place current when the operation ends', async () => {
    const { rec } = await startSignedIn(listing);
    fireEvent.click(rowButton('f1.txt', 'Cestina'));
    fireEvent.change(search(), { target: { value: 'q' } });
    await rec.requests[0].reply(200);
    expect(urls(rec)).toEqual([`${FILES}/f1`, `${FILES}?search=q`, `${FILES}?search=q`]);
  });

  it('no closing listing once the user has signed out', async () => {
    const { rec } = await startSignedIn(listing);
    fireEvent.click(rowButton('f1.txt', 'Cestina'));
    fireEvent.click(screen.getByRole('button', { name: 'Esci' }));
    await rec.requests[0].reply(200);
    expect(rec.requests).toHaveLength(1);
  });

  it('download opens the returned address alone and lists nothing', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    const { rec } = await startSignedIn(listing);
    fireEvent.click(rowButton('f1.txt', 'Scarica'));
    expect(rec.requests).toEqual([expect.objectContaining({ url: `${FILES}/f1`, method: 'GET', headers: AUTH, body: null })]);
    await rec.requests[0].reply(200, { downloadUrl: 'https://store.example/f1?sig=1' });
    expect(open.mock.calls).toEqual([['https://store.example/f1?sig=1']]);
    expect(rec.requests).toHaveLength(1);
  });

  it.each<[string, (r: Recorder['requests'][0]) => Promise<void>, string]>([
    ['no downloadUrl', (r) => r.reply(200, {}), 'Download non riuscito'],
    ['an empty downloadUrl', (r) => r.reply(200, { downloadUrl: '' }), 'Download non riuscito'],
    ['a refusal: not found', (r) => r.reply(404, { downloadUrl: 'https://x/y' }), 'Download non riuscito: elemento non trovato'],
    ['a refusal: forbidden', (r) => r.reply(403), 'Download non riuscito: accesso negato'],
    ['a refusal: a fault of the service', (r) => r.reply(500), 'Download non riuscito'],
    ['a body that is not JSON', (r) => r.reply(200, undefined, 'oops'), 'Download non riuscito'],
    ['a rejection', (r) => r.fail(), 'Servizio non raggiungibile'],
  ])('download with %s opens nothing, lists nothing, and says why', async (_, answer, message) => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    const { rec } = await startSignedIn(listing);
    fireEvent.click(rowButton('f1.txt', 'Scarica'));
    await answer(rec.requests[0]);
    expect(open).not.toHaveBeenCalled();
    expect(rec.requests).toHaveLength(1);
    expect(screen.getAllByRole('status').at(-1)!.textContent).toBe(message);
  });

  it('double click: a folder opens, a file downloads; a double click on a button stays on the button', async () => {
    vi.spyOn(window, 'open').mockReturnValue(null);
    const { rec } = await startSignedIn(listing);
    fireEvent.doubleClick(row('f1.txt'));
    fireEvent.doubleClick(rowButton('fav.txt', 'Preferiti'));
    fireEvent.doubleClick(row('D1'));
    expect(urls(rec)).toEqual([`${FILES}/f1`, `${FILES}?parentId=D1`]);
  });

  it('a double click on a folder listed in the trash leaves trash mode and lists it', async () => {
    const { rec } = await startSignedIn();
    fireEvent.click(toolbar('Cestino'));
    await rec.last().reply(200, { files: [folder('T')] });
    fireEvent.doubleClick(row('T'));
    expect(rec.last().url).toBe(`${FILES}?parentId=T`);
    expect(toolbar('Cestino').style.color).toBe('');
  });
});

describe('new folder', () => {
  async function openBar() {
    const started = await startSignedIn({ breadcrumb: [{ uid: 'F', name: 'F' }] });
    fireEvent.click(toolbar('Nuova cartella'));
    return started;
  }
  const nameField = () => screen.getByPlaceholderText('Nome cartella') as HTMLInputElement;

  it('sends the name as typed with parentId null at the root, then closes and lists', async () => {
    const { rec } = await openBar();
    expect(document.activeElement).toBe(nameField());
    fireEvent.change(nameField(), { target: { value: ' Foto ' } });
    fireEvent.keyDown(nameField(), { key: 'Enter' });
    expect(rec.requests).toEqual([
      expect.objectContaining({ url: FILES, method: 'POST', headers: JSON_AUTH, body: '{"name":" Foto ","parentId":null}' }),
    ]);
    expect(nameField().value).toBe(' Foto '); // open with its text while under way
    await rec.requests[0].reply(400);
    expect(screen.queryByPlaceholderText('Nome cartella')).toBeNull();
    expect(urls(rec)).toEqual([FILES, `${FILES}?`]);
    fireEvent.click(toolbar('Nuova cartella'));
    expect(nameField().value).toBe('');
  });

  it('in trash mode the folder is made in the current folder and the trash is listed', async () => {
    const { rec } = await openBar();
    fireEvent.click(screen.getByRole('button', { name: 'F' }));
    fireEvent.click(toolbar('Cestino'));
    rec.clear();
    fireEvent.change(nameField(), { target: { value: 'N' } });
    fireEvent.click(screen.getByRole('button', { name: 'Crea' }));
    expect(rec.requests[0].body).toBe('{"name":"N","parentId":"F"}');
    await rec.requests[0].reply(201);
    expect(rec.last().url).toBe(`${FILES}?deleted=true`);
  });

  it('a name of spaces sends nothing; a rejection keeps the bar and its text; close keeps the text', async () => {
    const { rec } = await openBar();
    fireEvent.change(nameField(), { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Crea' }));
    expect(rec.requests).toHaveLength(0);
    fireEvent.change(nameField(), { target: { value: 'N' } });
    fireEvent.click(screen.getByRole('button', { name: 'Crea' }));
    await rec.requests[0].fail();
    expect(nameField().value).toBe('N');
    expect(rec.requests).toHaveLength(1);
    fireEvent.click(nameField().parentElement!.querySelector('button:last-of-type')!);
    expect(screen.queryByPlaceholderText('Nome cartella')).toBeNull();
    fireEvent.click(toolbar('Nuova cartella'));
    expect(nameField().value).toBe('N');
  });
});

describe('upload run', () => {
  const strip = () => screen.queryByText(/^\d+\/\d+: /)?.textContent ?? null;

  it('sends one file at a time with the strip text, then one listing', async () => {
    const { rec } = await startSignedIn({ breadcrumb: [{ uid: 'F', name: 'F' }] });
    fireEvent.click(screen.getByRole('button', { name: 'F' }));
    rec.clear();
    const files = [txt('a.txt'), new File(['y'], 'b.png', { type: 'image/png' }), txt('c.txt')];
    act(() => pickFiles(...files));
    for (const [i, f] of files.entries()) {
      expect(strip()).toBe(`${i + 1}/3: ${f.name}`);
      expect(rec.requests).toHaveLength(i + 1);
      expect(rec.last()).toMatchObject({
        url: FILES,
        method: 'POST',
        headers: AUTH,
        body: [['file', { fileName: f.name, type: f.type }], ['parentId', 'F']],
      });
      await rec.last().reply(i === 1 ? 500 : 201); // the status is not examined
    }
    expect(strip()).toBeNull();
    expect(urls(rec)).toEqual([FILES, FILES, FILES, `${FILES}?parentId=F`]);
  });

  it('at the root the form has no parentId; a rejection stops the run and keeps the strip', async () => {
    const { rec } = await startSignedIn();
    act(() => pickFiles(txt('a.txt'), txt('b.txt'), txt('c.txt')));
    expect(rec.last().body).toEqual([['file', { fileName: 'a.txt', type: 'text/plain' }]]);
    await rec.last().reply(201);
    await rec.last().fail();
    expect(rec.requests).toHaveLength(2);
    expect(strip()).toBe('2/3: b.txt');
  });

  it('keeps the folder and token of its start when the user moves or signs out', async () => {
    const { rec } = await startSignedIn({ breadcrumb: [{ uid: 'F', name: 'F' }] });
    act(() => pickFiles(txt('a.txt'), txt('b.txt')));
    fireEvent.click(screen.getByRole('button', { name: 'F' }));
    fireEvent.click(screen.getByRole('button', { name: 'Esci' }));
    await rec.requests[0].reply(201);
    expect(rec.last()).toMatchObject({ headers: AUTH, body: [['file', { fileName: 'b.txt', type: 'text/plain' }]] });
    await rec.last().reply(201);
    expect(urls(rec)).toEqual([FILES, `${FILES}?parentId=F`, FILES]); // no closing listing after sign-out
  });

  it('the strip turns its icon with the document\'s spin keyframes', async () => {
    await startSignedIn();
    act(() => pickFiles(txt('a.txt')));
    const icon = screen.getByText('1/1: a.txt').parentElement!.querySelector('svg')!;
    expect(icon.style.animation).toBe('spin 1s linear infinite');
  });
});

describe('drag and drop', () => {
  it('drag over shows the overlay; a drop with files uploads them, one without files sends nothing', async () => {
    const { rec } = await startSignedIn();
    const root = screen.getByText('Nuvora Redar').closest('[data-redar-drag-region]')!.parentElement!;
    const over = fireEvent.dragOver(root);
    expect(over).toBe(false); // default prevented, so a drop is accepted
    expect(screen.getByText('Rilascia per caricare')).toBeTruthy();
    fireEvent.dragLeave(screen.getByText('Rilascia per caricare'));
    expect(screen.queryByText('Rilascia per caricare')).toBeNull();
    fireEvent.dragOver(root);
    fireEvent.drop(root, { dataTransfer: { files: [], types: ['text/plain'] } });
    expect(screen.queryByText('Rilascia per caricare')).toBeNull();
    expect(rec.requests).toHaveLength(0);
    fireEvent.drop(root, { dataTransfer: { files: [txt('d.txt'), txt('e.txt')] } });
    expect(screen.getByText('1/2: d.txt')).toBeTruthy();
    expect(rec.requests).toHaveLength(1);
  });
});
