// What an upload run plans to send, worked out before it sends anything (the walk of a dropped tree,
// the folder picker's paths), the names and messages it uses, and the records of unfinished uploads.
import { describe, expect, it } from 'vitest';
import { numberedName, runNotice } from '../src/client/uploadRun';
import { parseRecords, recordFor, sameFile, withoutRecord, withRecord, type ResumeRecord } from '../src/client/uploadRecords';
import { planDrop, planPicked, type EntryLike, type PickedFile, type UploadPlan } from '../src/client/uploadTree';

/** A tree of entries: a folder is an object of its children, a file its text; null is an entry that fails to read. */
type Tree = { [name: string]: Tree | string | null };

/**
 * File system entries over `tree`, handing out a folder's children in batches of `batch` (as the
 * platform does, until an empty batch) and in an order that is not by name.
 */
function entries(tree: Tree, batch = 2): EntryLike[] {
  return Object.entries(tree)
    .reverse()
    .map(([name, node]): EntryLike => {
      if (typeof node === 'string') {
        return { isFile: true, isDirectory: false, name, file: (ok) => ok(new File([node], name)) };
      }
      if (node === null) {
        return {
          isFile: false,
          isDirectory: true,
          name,
          createReader: () => ({ readEntries: (_ok, fail) => fail?.(new Error('unreadable')) }),
        };
      }
      const children = entries(node, batch);
      return {
        isFile: false,
        isDirectory: true,
        name,
        createReader() {
          let at = 0;
          return {
            readEntries(ok) {
              const next = children.slice(at, at + batch);
              at += next.length;
              setTimeout(() => ok(next), 0);
            },
          };
        },
      };
    });
}

const shape = (plan: UploadPlan) => ({
  folders: plan.folders.map((p) => p.join('/')),
  files: plan.files.map((f) => [...f.folder, f.file.name].join('/')),
  unreadable: plan.unreadable,
});

describe('the plan of a drop', () => {
  it.each<[string, Tree, File[], ReturnType<typeof shape>]>([
    [
      'a tree read in batches: every folder before its children, siblings by name, loose files first, then the tree\'s files',
      { Foto: { 'b.jpg': 'b', estate: { 'z.jpg': 'z', 'a.jpg': 'a', 'm.jpg': 'm' }, 'a.jpg': 'a', autunno: {} } },
      [new File(['x'], 'sciolto.txt')],
      {
        folders: ['Foto', 'Foto/autunno', 'Foto/estate'],
        files: ['sciolto.txt', 'Foto/a.jpg', 'Foto/b.jpg', 'Foto/estate/a.jpg', 'Foto/estate/m.jpg', 'Foto/estate/z.jpg'],
        unreadable: 0,
      },
    ],
    [
      'two dropped folders in the order dropped, each with its tree',
      { B: { 'uno.txt': '1' }, A: { sub: { 'due.txt': '2' } } },
      [],
      { folders: ['B', 'A', 'A/sub'], files: ['B/uno.txt', 'A/sub/due.txt'], unreadable: 0 },
    ],
    [
      'a folder that cannot be listed is left out whole; its siblings are not',
      { Doc: { rotta: null, 'ok.txt': 'ok', sana: { 'dentro.txt': 'd' } } },
      [],
      { folders: ['Doc', 'Doc/sana'], files: ['Doc/ok.txt', 'Doc/sana/dentro.txt'], unreadable: 1 },
    ],
  ])('%s', async (_, tree, files, expected) => {
    // The dropped entries come in the drop's order, here the tree's own.
    const dropped = entries(tree).reverse();
    expect(shape(await planDrop({ files, entries: dropped }))).toEqual(expected);
  });

  it('a file entry that cannot be opened counts as unreadable, and the rest goes', async () => {
    const [folder] = entries({ F: { 'a.txt': 'a', 'b.txt': 'b' } });
    const children = entries({ 'a.txt': 'a', 'b.txt': 'b' });
    const broken: EntryLike = { isFile: true, isDirectory: false, name: 'b.txt', file: (_ok, fail) => fail?.(new Error('gone')) };
    let given = false;
    folder.createReader = () => ({
      readEntries(ok) {
        const batch = given ? [] : [children.find((c) => c.name === 'a.txt')!, broken];
        given = true;
        ok(batch);
      },
    });
    expect(shape(await planDrop({ files: [], entries: [folder] }))).toEqual({ folders: ['F'], files: ['F/a.txt'], unreadable: 1 });
  });

  it('a dropped file keeps its bytes through the walk', async () => {
    const plan = await planDrop({ files: [], entries: entries({ F: { 'a.txt': 'contenuto' } }) });
    const read = await new Promise<string>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.readAsText(plan.files[0].file);
    });
    expect(read).toBe('contenuto');
  });
});

describe('the plan of the folder picker', () => {
  const picked = (path: string) => Object.assign(new File(['x'], path.split('/').pop()!), { webkitRelativePath: path }) as PickedFile;

  it.each<[string, string[], ReturnType<typeof shape>]>([
    [
      'every folder on the way to a file, once, each after its parent, in the list\'s order',
      ['Foto/estate/mare/a.jpg', 'Foto/b.jpg', 'Foto/estate/c.jpg', 'Foto/inverno/d.jpg'],
      {
        folders: ['Foto', 'Foto/estate', 'Foto/estate/mare', 'Foto/inverno'],
        files: ['Foto/estate/mare/a.jpg', 'Foto/b.jpg', 'Foto/estate/c.jpg', 'Foto/inverno/d.jpg'],
        unreadable: 0,
      },
    ],
    ['a file without a path goes into the run\'s folder', [''], { folders: [], files: ['x'], unreadable: 0 }],
  ])('%s', (_, paths, expected) => {
    const files = paths.map((p) => (p === '' ? (new File(['x'], 'x') as PickedFile) : picked(p)));
    expect(shape(planPicked(files))).toEqual(expected);
  });
});

describe('names and the closing message', () => {
  it.each([
    ['note.txt', 1, 'note (1).txt'],
    ['archivio.tar.gz', 2, 'archivio.tar (2).gz'],
    ['LEGGIMI', 3, 'LEGGIMI (3)'],
    ['.bashrc', 1, '.bashrc (1)'],
  ])('%s numbered %i is %s', (name, n, expected) => {
    expect(numberedName(name, n)).toBe(expected);
  });

  const failed = (items: number, lastStatus: number, noSpace = false) => ({ items, lastStatus, noSpace });
  it.each<[string, ReturnType<typeof failed>, number, number, string | null]>([
    ['nothing failed', failed(0, 0), 5, 0, null],
    ['the one file refused for space', failed(1, 413, true), 1, 0, 'Caricamento non riuscito: spazio esaurito'],
    ['the one file refused otherwise', failed(1, 500), 1, 0, 'Caricamento non riuscito'],
    ['some of a tree, one for space', failed(3, 500, true), 12, 0, 'Caricamento non riuscito: spazio esaurito (3 di 12 elementi)'],
    ['some of a tree', failed(2, 404), 12, 0, 'Caricamento non riuscito (2 di 12 elementi)'],
    ['only unreadable entries', failed(0, 0), 4, 2, 'Le cartelle non vengono caricate'],
    ['both', failed(1, 500), 4, 1, 'Caricamento non riuscito (1 di 4 elementi). Le cartelle non vengono caricate'],
  ])('%s', (_, failures, planned, unreadable, expected) => {
    expect(runNotice(failures, planned, unreadable)).toBe(expected);
  });
});

describe('records of unfinished uploads', () => {
  const record = (url: string, over: Partial<ResumeRecord> = {}): ResumeRecord => ({
    url, name: 'grande.bin', size: 20_000_000, lastModified: 1_700_000_000_000, ...over,
  });

  it.each<[string, string | null, ResumeRecord[]]>([
    ['nothing stored', null, []],
    ['not JSON', '{', []],
    ['not a list', JSON.stringify(record('u')), []],
    [
      'malformed entries left out, good ones kept without extra fields',
      JSON.stringify([record('u1'), { ...record('u2'), extra: 1 }, { ...record('u3'), size: -1 }, { ...record(''), size: 1 },
        { ...record('u4'), lastModified: 'ieri' }, { ...record('u5'), size: 1.5 }, null, 'u6']),
      [record('u1'), record('u2')],
    ],
  ])('read back: %s', (_, text, expected) => {
    expect(parseRecords(text)).toEqual(expected);
  });

  it('a record replaces one of the same address; removing one leaves the others', () => {
    const list = withRecord(withRecord([record('a'), record('b')], record('a', { name: 'nuovo.bin' })), record('c'));
    expect(list.map((r) => [r.url, r.name])).toEqual([['b', 'grande.bin'], ['a', 'nuovo.bin'], ['c', 'grande.bin']]);
    expect(withoutRecord(list, 'a').map((r) => r.url)).toEqual(['b', 'c']);
  });

  const same = { name: 'grande.bin', size: 20_000_000, lastModified: 1_700_000_000_000 };
  it.each<[string, typeof same, boolean]>([
    ['the same file resumes', same, true],
    ['another name does not', { ...same, name: 'grande (1).bin' }, false],
    ['another size does not', { ...same, size: 20_000_001 }, false],
    ['a later modification does not', { ...same, lastModified: same.lastModified + 1 }, false],
  ])('a picked file: %s', (_, file, expected) => {
    expect(sameFile(record('u'), file)).toBe(expected);
    expect(recordFor([record('x', { name: 'altro' }), record('u')], file)?.url).toBe(expected ? 'u' : undefined);
  });
});
