// The batch runner's bound on requests in flight and its order of results, the one message for
// what failed, and the numbered name that keeps both items when a name is taken.
import { describe, expect, it } from 'vitest';
import { batchNotice, BATCH_LIMIT, runBatch } from '../src/client/batch';
import { freeName } from '../src/client/refusals';

/** A task whose end the test decides; records how many are under way at once. */
function gate() {
  let inFlight = 0;
  let most = 0;
  const waiting: (() => void)[] = [];
  const work = (n: number) =>
    new Promise<number>((resolve) => {
      inFlight += 1;
      most = Math.max(most, inFlight);
      waiting.push(() => {
        inFlight -= 1;
        resolve(n * 10);
      });
    });
  return { work, waiting, most: () => most, inFlight: () => inFlight };
}
const tick = () => new Promise((r) => setTimeout(r, 0));

describe('runBatch', () => {
  it.each([
    [20, BATCH_LIMIT, BATCH_LIMIT],
    [3, BATCH_LIMIT, 3],
    [9, 1, 1],
  ])('%i tasks with a limit of %i: never more than %i at once, each next one started as one ends', async (count, limit, most) => {
    const g = gate();
    const list = Array.from({ length: count }, (_, i) => i);
    const done = runBatch(list, g.work, limit);
    await tick();
    expect(g.inFlight()).toBe(most);
    // End them out of order: the last started first.
    while (g.waiting.length > 0) {
      g.waiting.splice(g.waiting.length - 1, 1)[0]();
      await tick();
      expect(g.inFlight()).toBeLessThanOrEqual(most);
    }
    expect(await done).toEqual(list.map((n) => n * 10));
    expect(g.most()).toBe(most);
  });

  it('an empty list ends at once with no results', async () => {
    expect(await runBatch([], async () => 1)).toEqual([]);
  });

  it('a task that throws starts no more and rejects the batch', async () => {
    const started: number[] = [];
    const run = runBatch([1, 2, 3, 4], async (n) => {
      started.push(n);
      if (n === 1) throw new Error('boom');
      return n;
    }, 1);
    await expect(run).rejects.toThrow('boom');
    expect(started).toEqual([1]);
  });
});

describe('batchNotice', () => {
  it.each<[string, { name: string; reason: string }[], number, string | null]>([
    ['nothing failed: no message', [], 5, null],
    ['one failure: its name and reason', [{ name: 'a.txt', reason: 'Spazio esaurito' }], 5, '«a.txt»: Spazio esaurito'],
    [
      'several: how many of how many, the reasons with their counts, the most frequent first',
      [
        { name: 'a', reason: 'Servizio non raggiungibile' },
        { name: 'b', reason: "L'elemento non esiste più" },
        { name: 'c', reason: "L'elemento non esiste più" },
      ],
      10,
      "Non riuscito per 3 elementi su 10: L'elemento non esiste più (2); Servizio non raggiungibile (1)",
    ],
  ])('%s', (_, failures, total, expected) => {
    expect(batchNotice(failures, total)).toBe(expected);
  });
});

describe('freeName', () => {
  it.each<[string, boolean, string[], string]>([
    ['report.pdf', true, ['report.pdf'], 'report (1).pdf'],
    ['report.pdf', true, ['report.pdf', 'report (1).pdf', 'report (2).pdf'], 'report (3).pdf'],
    ['archive.tar.gz', true, ['archive.tar.gz'], 'archive.tar (1).gz'],
    ['.bashrc', true, ['.bashrc'], '.bashrc (1)'],
    ['Foto.2026', false, ['Foto.2026'], 'Foto.2026 (1)'],
    ['notes', true, ['notes', 'notes (1)'], 'notes (2)'],
  ])('%s (a file: %s) beside %j becomes %s', (name, isFile, taken, expected) => {
    expect(freeName(name, isFile, new Set(taken))).toBe(expected);
  });
});
