// What the main view says about work under way and work that failed: the upload progress bar, the
// short failure messages (and the listing that still follows each change), dropped folders, and
// the live regions that carry them.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { file, FILES, startApp, startSignedIn } from './app';
import { settle, type Recorder } from './recorder';

type Recorded = Recorder['requests'][0];

const row = (name: string) => screen.getByText(name).closest('tr')!;
const messageArea = () => screen.getAllByRole('status').at(-1)!;
const urls = (rec: Recorder) => rec.requests.map((r) => r.url);
const txt = (name: string, size = 1) => new File(['x'.repeat(size)], name, { type: 'text/plain' });

function pickFiles(...files: File[]) {
  const input = document.querySelector('input[type=file]') as HTMLInputElement;
  act(() => {
    fireEvent.change(input, { target: { files } });
  });
}

afterEach(() => {
  vi.useRealTimers();
});

describe('failure messages', () => {
  const listing = { files: [file('f1')] };
  const trash = () => fireEvent.click(within(row('f1.txt')).getByTitle('Cestina'));
  const favourite = () => fireEvent.click(within(row('f1.txt')).getByTitle('Preferiti'));
  const newFolder = () => {
    fireEvent.click(screen.getByTitle('Nuova cartella'));
    fireEvent.change(screen.getByPlaceholderText('Nome cartella'), { target: { value: 'N' } });
    fireEvent.click(screen.getByRole('button', { name: 'Crea' }));
  };
  const upload = () => pickFiles(txt('a.txt'));
  const reply = (status: number) => (r: Recorded) => r.reply(status);
  const fail = (r: Recorded) => r.fail();

  it.each<[string, () => void, (r: Recorded) => Promise<void>, string, boolean]>([
    ['a trash move refused', trash, reply(403), 'Operazione non riuscita', true],
    ['a favourite refused', favourite, reply(500), 'Operazione non riuscita', true],
    ['a trash move unanswered', trash, fail, 'Servizio non raggiungibile', false],
    ['a folder refused', newFolder, reply(409), 'Operazione non riuscita', true],
    ['a folder unanswered', newFolder, fail, 'Servizio non raggiungibile', false],
    ['an upload refused for space', upload, reply(413), 'Caricamento non riuscito: spazio esaurito', true],
    ['an upload refused otherwise', upload, reply(500), 'Caricamento non riuscito', true],
    ['an upload unanswered', upload, fail, 'Servizio non raggiungibile', false],
    ['a trash move accepted: the undo offered', trash, reply(200), 'Spostato nel cestinoAnnulla', true],
    ['an upload accepted', upload, reply(201), '', true],
  ])('%s: its message, and the closing listing as before', async (_, start, answer, message, listed) => {
    const { rec } = await startSignedIn(listing);
    start();
    await answer(rec.requests[0]);
    expect(messageArea().textContent).toBe(message);
    expect(urls(rec).slice(1)).toEqual(listed ? [`${FILES}?`] : []);
  });

  const undoButton = () => within(messageArea()).queryByRole('button', { name: 'Annulla' });

  it('"Annulla" after a move to the trash restores the item, clears the message and lists again', async () => {
    const { rec } = await startSignedIn(listing);
    trash();
    await rec.requests[0].reply(200);
    rec.clear();
    fireEvent.click(undoButton()!);
    expect(messageArea().textContent).toBe('');
    expect(rec.requests).toEqual([
      expect.objectContaining({ url: `${FILES}/f1`, method: 'PUT', body: '{"isDeleted":false}' }),
    ]);
    await rec.requests[0].reply(200);
    expect(urls(rec)).toEqual([`${FILES}/f1`, `${FILES}?`]);
  });

  it.each<[string, (rec: Recorder) => Promise<void>]>([
    ['five seconds pass', async () => void act(() => vi.advanceTimersByTime(1100))],
    ['a newer message replaces it', async (rec) => {
      fireEvent.click(within(row('f2.txt')).getByTitle('Preferiti'));
      await rec.requests.at(-1)!.reply(500);
      expect(messageArea().textContent).toBe('Operazione non riuscita');
    }],
  ])('the undo is no longer offered once %s', async (_, after) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { rec } = await startSignedIn(listing);
    trash();
    await rec.requests[0].reply(200);
    await rec.requests[1].reply(200, { files: [file('f2')] });
    act(() => vi.advanceTimersByTime(4000));
    expect(undoButton()).not.toBeNull();
    await after(rec);
    expect(undoButton()).toBeNull();
  });

  it('a message stays five seconds; a newer one replaces it and gets its own five', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { rec } = await startSignedIn({ files: [file('f1'), file('f2')] });
    fireEvent.click(within(row('f1.txt')).getByTitle('Cestina'));
    await rec.requests[0].fail();
    act(() => vi.advanceTimersByTime(4000));
    expect(messageArea().textContent).toBe('Servizio non raggiungibile');
    fireEvent.click(within(row('f2.txt')).getByTitle('Preferiti'));
    await rec.requests[1].reply(400);
    act(() => vi.advanceTimersByTime(4000)); // past the first message's time
    expect(messageArea().textContent).toBe('Operazione non riuscita');
    act(() => vi.advanceTimersByTime(1100));
    expect(messageArea().textContent).toBe('');
  });

  it('the message area is a polite live region fixed over the window, there before any message', async () => {
    const { rec } = await startSignedIn({ files: [file('f1')] });
    const area = messageArea();
    expect(area.textContent).toBe('');
    expect(area.style.position).toBe('fixed');
    fireEvent.click(within(row('f1.txt')).getByTitle('Cestina'));
    await rec.requests[0].fail();
    expect(messageArea()).toBe(area);
  });
});

describe('upload progress', () => {
  it('a progress bar with whole per cents and the bytes sent of the total, beside the strip text', async () => {
    const { rec } = await startSignedIn();
    pickFiles(txt('a.txt', 1000), txt('b.txt', 10));
    const bar = () => screen.getByRole('progressbar', { name: '1/2: a.txt' });
    const bytes = () => bar().nextElementSibling!.textContent;
    expect([bar().getAttribute('aria-valuenow'), bytes()]).toEqual(['0', '0 B / 1000 B']);
    const upload = rec.last();
    await upload.progress(250, 1180);
    expect([bar().getAttribute('aria-valuenow'), bytes()]).toEqual(['21', '250 B / 1.2 KB']);
    expect(bar().getAttribute('aria-valuetext')).toBe('21%, 250 B / 1.2 KB');
    expect((bar().firstElementChild as HTMLElement).style.width).toBe('21%');
    await upload.progress(255, 1180); // the same whole per cent: nothing redrawn
    expect(bytes()).toBe('250 B / 1.2 KB');
    await upload.progress(1180, 1180);
    expect(bar().getAttribute('aria-valuenow')).toBe('100');
    await upload.reply(201);
    // The next file starts from nothing.
    const next = screen.getByRole('progressbar', { name: '2/2: b.txt' });
    expect([next.getAttribute('aria-valuenow'), next.nextElementSibling!.textContent]).toEqual(['0', '0 B / 10 B']);
    await rec.last().reply(201);
    expect(screen.queryByRole('progressbar')).toBeNull();
  });

  it('the strip is in a polite live region that stays when the strip goes; the figures are not read out twice', async () => {
    const { rec } = await startSignedIn();
    pickFiles(txt('a.txt'));
    const region = screen.getByText('1/1: a.txt').closest('[role=status]')!;
    expect(region).not.toBeNull();
    expect(screen.getByRole('progressbar').nextElementSibling!.getAttribute('aria-hidden')).toBe('true');
    await rec.last().reply(201);
    expect(region.isConnected).toBe(true);
    expect(region.textContent).toBe('');
  });
});

describe('dropped folders that cannot be read', () => {
  // A folder entry without a reader stands for one the platform cannot list.
  const entry = (isDirectory: boolean, f: File) => ({ kind: 'file', getAsFile: () => f, webkitGetAsEntry: () => ({ isDirectory }) });
  const dropRoot = () => screen.getByText('Nuvora Redar').closest('[data-redar-drag-region]')!.parentElement!;

  it.each([
    ['a folder and a file: the file is uploaded', [true, false], ['b.txt']],
    ['a folder alone: nothing is sent', [true], []],
  ])('%s, and the message area says the folder is not uploaded', async (_, kinds, sent) => {
    const { rec } = await startSignedIn();
    const files = kinds.map((_dir, i) => txt(i === 0 ? 'Cartella' : 'b.txt'));
    const items = kinds.map((dir, i) => entry(dir, files[i]));
    fireEvent.dragOver(dropRoot());
    fireEvent.drop(dropRoot(), { dataTransfer: { files, items } });
    await settle(); // the folders are walked before anything is sent
    expect(rec.requests.map((r) => (r.body as [string, { fileName: string }][])[0][1].fileName)).toEqual(sent);
    if (sent.length > 0) await rec.last().reply(201); // the run's one message comes at its end
    expect(messageArea().textContent).toBe('Le cartelle non vengono caricate');
  });

  it('files alone are uploaded without a message', async () => {
    const { rec } = await startSignedIn();
    const files = [txt('a.txt')];
    fireEvent.drop(dropRoot(), { dataTransfer: { files, items: [entry(false, files[0])] } });
    expect(rec.requests).toHaveLength(1);
    expect(messageArea().textContent).toBe('');
  });
});

describe('live regions and alerts', () => {
  it('"Caricamento..." appears inside a polite live region that is there between listings too', async () => {
    const { rec } = await startSignedIn({ files: [file('f1')] });
    const regions = screen.getAllByRole('status');
    fireEvent.click(screen.getByTitle('Aggiorna'));
    const loading = screen.getByText('Caricamento...').closest('[role=status]');
    expect(regions).toContain(loading);
    await rec.last().reply(200, { files: [file('f1')] });
    expect(screen.getAllByRole('status')).toEqual(regions);
  });

  it('the sign-in error is an alert', async () => {
    const { rec } = await startApp();
    fireEvent.change(screen.getByPlaceholderText('Email'), { target: { value: 'a@b.c' } });
    fireEvent.change(screen.getByPlaceholderText('Password'), { target: { value: 'x' } });
    fireEvent.click(screen.getByRole('button', { name: 'Accedi' }));
    await rec.last().reply(401);
    expect(screen.getByRole('alert').textContent).toBe('Email o password errati');
  });
});
