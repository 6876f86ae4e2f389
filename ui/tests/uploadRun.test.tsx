// Upload runs as the main view drives them: a dropped tree's requests in order (a folder of the same
// name filled, the others made, each file into its folder), a folder that cannot be made taking its
// files along in the one closing message, "Annulla" on the strip, and the offer to resume
// unfinished uploads ("Scarta", a picked file that is not the same).
import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { folder, ORIGIN, startApp, startSignedIn } from './app';
import { settle, type Recorder } from './recorder';
import { UPLOADS_KEY, type ResumeRecord } from '../src/client/uploadRecords';
import type { EntryLike } from '../src/client/uploadTree';

const messageArea = () => screen.getAllByRole('status').at(-1)!;
const txt = (name: string, size = 1) => new File(['x'.repeat(size)], name, { type: 'text/plain' });
const dropRoot = () => screen.getByText('Nuvora Redar').closest('[data-redar-drag-region]')!.parentElement!;

/** A folder entry holding `children`, handed out in one batch. */
function folderEntry(name: string, children: EntryLike[]): EntryLike {
  return {
    isFile: false,
    isDirectory: true,
    name,
    createReader() {
      let given = false;
      return {
        readEntries(ok) {
          const batch = given ? [] : children;
          given = true;
          setTimeout(() => ok(batch), 0);
        },
      };
    },
  };
}
const fileEntry = (name: string): EntryLike => ({ isFile: true, isDirectory: false, name, file: (ok) => ok(txt(name)) });

/** Files chosen in the view's upload input. */
function pickFiles(...files: File[]) {
  const input = document.querySelector('input[type=file]') as HTMLInputElement;
  act(() => {
    fireEvent.change(input, { target: { files } });
  });
}

function drop(...entries: EntryLike[]) {
  const items = entries.map((entry) => ({ kind: 'file', getAsFile: () => txt(entry.name), webkitGetAsEntry: () => entry }));
  fireEvent.drop(dropRoot(), { dataTransfer: { files: items.map((i) => i.getAsFile()), items } });
}

/** What a request was, in short: method, address below the service, and its folder or file fields. */
function summary(r: Recorder['requests'][0]): string {
  const where = r.url.replace(ORIGIN, '');
  if (Array.isArray(r.body)) {
    const fields = r.body.map(([name, value]) => (typeof value === 'string' ? `${name}=${value}` : value.fileName));
    return `${r.method} ${where} ${fields.join(' ')}`;
  }
  return `${r.method} ${where}${r.body ? ` ${r.body}` : ''}`;
}

/** Answers the requests in the order they come: each answer is given once its request is there. */
async function answer(rec: Recorder, from: number, answers: [number, unknown?][]) {
  for (const [i, [status, body]] of answers.entries()) {
    // A tree is walked a level per task before anything goes out.
    for (let tries = 0; tries < 10 && !rec.requests[from + i]; tries += 1) await settle();
    const request = rec.requests[from + i];
    expect(request, `request ${from + i} was not sent`).toBeDefined();
    await request.reply(status, body);
  }
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('a dropped tree', () => {
  it('fills the folder of the same name, makes the others inside it, and sends each file into its folder', async () => {
    const { rec } = await startSignedIn({ files: [folder('Foto', { uid: 'foto-uid' })] });
    drop(folderEntry('Foto', [fileEntry('a.jpg'), folderEntry('estate', [fileEntry('b.jpg')])]), fileEntry('sciolto.txt'));
    await answer(rec, 0, [
      [200, { files: [folder('Foto', { uid: 'foto-uid' })] }], // the root, read for a folder of that name
      [200, { files: [] }], // "Foto" itself, read for its own children
      [201, { uid: 'estate-uid', name: 'estate', type: 'folder' }],
      [201], [201], [201],
    ]);
    expect(rec.requests.map(summary)).toEqual([
      'GET /api/redar/files?',
      'GET /api/redar/files?parentId=foto-uid',
      'POST /api/redar/files {"name":"estate","parentId":"foto-uid"}',
      'POST /api/redar/files sciolto.txt',
      'POST /api/redar/files a.jpg parentId=foto-uid',
      'POST /api/redar/files b.jpg parentId=estate-uid',
      'GET /api/redar/files?',
    ]);
    expect(messageArea().textContent).toBe('');
  });

  it('a folder that cannot be made takes its files along; the rest goes, and one message counts what failed', async () => {
    const { rec } = await startSignedIn();
    drop(folderEntry('A', [fileEntry('a1.txt'), folderEntry('A2', [fileEntry('a2.txt')])]), folderEntry('B', [fileEntry('b1.txt')]));
    await answer(rec, 0, [
      [200, { files: [] }], // the root: no folder of either name
      [500], // "A" refused
      [201, { uid: 'b-uid', name: 'B', type: 'folder' }],
      [201],
    ]);
    expect(rec.requests.map(summary)).toEqual([
      'GET /api/redar/files?',
      'POST /api/redar/files {"name":"A","parentId":null}',
      'POST /api/redar/files {"name":"B","parentId":null}',
      'POST /api/redar/files b1.txt parentId=b-uid',
      'GET /api/redar/files?',
    ]);
    // A, A2, a1.txt and a2.txt of the 6 folders and files.
    expect(messageArea().textContent).toBe('Caricamento non riuscito (4 di 6 elementi)');
  });
});

describe('"Annulla" on the upload strip', () => {
  it('drops the file under way and sends none of the rest; the strip goes, a message says so, one listing follows', async () => {
    const { rec } = await startSignedIn();
    pickFiles(txt('a.txt'), txt('b.txt'));
    expect(rec.requests.map(summary)).toEqual(['POST /api/redar/files a.txt']);
    fireEvent.click(screen.getByRole('button', { name: 'Annulla caricamento' }));
    await settle();
    await rec.requests[0].reply(201); // an answer after the cancel changes nothing
    expect(rec.requests.map(summary)).toEqual(['POST /api/redar/files a.txt', 'GET /api/redar/files?']);
    expect(screen.queryByRole('progressbar')).toBeNull();
    expect(messageArea().textContent).toBe('Caricamento annullato');
  });
});

describe('a token refused during a run', () => {
  it('ends the run: the rest is not sent, and the strip is not left for the next sign-in', async () => {
    const { rec } = await startSignedIn();
    pickFiles(txt('a.txt'), txt('b.txt'));
    await rec.requests[0].reply(401);
    await settle();
    expect(rec.requests.map(summary)).toEqual(['POST /api/redar/files a.txt']);
    expect(screen.getByText('Sessione scaduta: accedi di nuovo')).toBeDefined();
    fireEvent.change(screen.getByPlaceholderText('Email'), { target: { value: 'a@b.c' } });
    fireEvent.change(screen.getByPlaceholderText('Password'), { target: { value: 'x' } });
    fireEvent.click(screen.getByRole('button', { name: 'Accedi' }));
    await rec.last().reply(200, { token: 'tok-2' });
    await rec.last().reply(200, { files: [] });
    expect(screen.getByText('0 elementi')).toBeDefined();
    expect(screen.queryByRole('progressbar')).toBeNull();
  });
});

describe('the offer to resume unfinished uploads', () => {
  const record = (url: string, name: string, size = 20_000_000): ResumeRecord => ({ url, name, size, lastModified: 1_700_000_000_000 });
  const UPLOADS = `${ORIGIN}/api/redar/uploads`;
  const offer = () => screen.queryByRole('region', { name: /^Caricamenti interrotti/ });

  async function startWith(records: ResumeRecord[]) {
    localStorage.setItem(UPLOADS_KEY, JSON.stringify(records));
    const { rec } = await startApp('tok-1');
    await rec.requests[0].reply(200, {});
    await rec.last().reply(200, {});
    rec.clear();
    return rec;
  }

  it('names each unfinished file and says what is needed; none is offered without records', async () => {
    await startWith([record(`${UPLOADS}/u1`, 'grande.bin'), record(`${UPLOADS}/u2`, 'video.mp4', 3 * 1024 ** 3)]);
    expect(offer()!.textContent).toMatch(
      /^Caricamenti interrotti: grande\.bin \(19\.1 MB\), video\.mp4 \(3 GB\)\. Per riprenderli scegli di nuovo gli stessi file\.Riprendi…Scarta$/,
    );
  });

  it('none without records', async () => {
    await startSignedIn({ files: [] });
    expect(offer()).toBeNull();
  });

  it('"Scarta" ends each upload on the service; one the service did not end stays offered', async () => {
    const rec = await startWith([record(`${UPLOADS}/u1`, 'uno.bin'), record(`${UPLOADS}/u2`, 'due.bin')]);
    fireEvent.click(within(offer()!).getByRole('button', { name: 'Scarta' }));
    expect(offer()).toBeNull();
    expect(rec.requests.map((r) => [r.method, r.url, r.headers['tus-resumable'], r.headers.authorization])).toEqual([
      ['DELETE', `${UPLOADS}/u1`, '1.0.0', 'Bearer tok-1'],
      ['DELETE', `${UPLOADS}/u2`, '1.0.0', 'Bearer tok-1'],
    ]);
    await rec.requests[0].reply(204);
    await rec.requests[1].reply(500);
    expect(offer()!.textContent).toMatch(/^Caricamenti interrotti: due\.bin /);
    expect(JSON.parse(localStorage.getItem(UPLOADS_KEY)!).map((r: ResumeRecord) => r.name)).toEqual(['due.bin']);
  });

  it('a picked file that is not the unfinished one is refused with what is needed, and nothing is sent', async () => {
    const rec = await startWith([record(`${UPLOADS}/u1`, 'grande.bin')]);
    const clicks = vi.spyOn(HTMLInputElement.prototype, 'click').mockImplementation(() => {});
    const opened = () => clicks.mock.contexts[0] as HTMLInputElement | undefined;
    fireEvent.click(within(offer()!).getByRole('button', { name: 'Riprendi…' }));
    const picker = opened();
    expect(picker?.type).toBe('file');
    const other = new File(['x'], 'grande.bin', { lastModified: 1_700_000_000_000 }); // the name alone is the same
    act(() => {
      fireEvent.change(picker!, { target: { files: [other] } });
    });
    await settle();
    expect(messageArea().textContent).toBe(
      'Il file scelto non è quello interrotto: servono lo stesso nome, la stessa dimensione e la stessa data di modifica',
    );
    expect(rec.requests).toEqual([]);
    expect(offer()).not.toBeNull();
  });
});

describe('"Carica cartella"', () => {
  it('opens a folder picker, and sends the picked tree into the current folder', async () => {
    const { rec } = await startSignedIn();
    const clicks = vi.spyOn(HTMLInputElement.prototype, 'click').mockImplementation(() => {});
    const opened = () => clicks.mock.contexts[0] as HTMLInputElement | undefined;
    fireEvent.contextMenu(screen.getByTitle('Aggiorna')); // the view's menu, outside the rows
    fireEvent.click(screen.getByRole('menuitem', { name: 'Carica cartella' }));
    const picker = opened();
    expect([picker?.type, picker?.webkitdirectory, picker?.isConnected]).toEqual(['file', true, true]);
    const picked = (path: string) => Object.assign(txt(path.split('/').pop()!), { webkitRelativePath: path });
    act(() => {
      fireEvent.change(picker!, { target: { files: [picked('P/x.txt'), picked('P/sub/y.txt')] } });
    });
    expect(picker!.isConnected).toBe(false); // the view's own upload input is again the only one
    await answer(rec, 0, [
      [200, { files: [] }],
      [201, { uid: 'p-uid' }],
      [201, { uid: 'sub-uid' }],
      [201], [201],
    ]);
    expect(rec.requests.map(summary)).toEqual([
      'GET /api/redar/files?',
      'POST /api/redar/files {"name":"P","parentId":null}',
      'POST /api/redar/files {"name":"sub","parentId":"p-uid"}',
      'POST /api/redar/files x.txt parentId=p-uid',
      'POST /api/redar/files y.txt parentId=sub-uid',
      'GET /api/redar/files?',
    ]);
  });
});
