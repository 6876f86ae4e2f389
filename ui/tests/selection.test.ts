// The listing's selection as values: clicks with and without Ctrl and Shift, Space, Shift with the
// moving keys, what a new listing keeps, and which items an action on a row applies to.
import { describe, expect, it } from 'vitest';
import {
  actionItems,
  clickRow,
  extendTo,
  keepListed,
  NO_SELECTION,
  selectAll,
  toggleRow,
  type Selection,
} from '../src/views/main/selection';

const items = ['a', 'b', 'c', 'd', 'e', 'f'].map((uid) => ({ uid }));
const sel = (uids: string[], anchor: string | null = uids[0] ?? null): Selection => ({ uids: new Set(uids), anchor });
const uidsOf = (s: Selection) => [...s.uids].sort();
const plain = { ctrl: false, shift: false };
const ctrl = { ctrl: true, shift: false };
const shift = { ctrl: false, shift: true };
const both = { ctrl: true, shift: true };

describe('clicks on rows', () => {
  it.each<[string, Selection, number, typeof plain, number, string[], string | null]>([
    ['a plain click selects that row alone', sel(['a', 'b']), 3, plain, 3, ['d'], 'd'],
    ['Ctrl adds a row', sel(['a']), 2, ctrl, 2, ['a', 'c'], 'c'],
    ['Ctrl takes a selected row out', sel(['a', 'c'], 'a'), 2, ctrl, 2, ['a'], 'c'],
    ['Shift selects from the anchor down, in place of the rest', sel(['b', 'f'], 'b'), 4, shift, 0, ['b', 'c', 'd', 'e'], 'b'],
    ['Shift selects from the anchor up', sel(['e'], 'e'), 1, shift, 0, ['b', 'c', 'd', 'e'], 'e'],
    ['Shift without an anchor starts at the focused row', NO_SELECTION, 3, shift, 1, ['b', 'c', 'd'], 'b'],
    ['Shift from an anchor no longer listed starts at the focused row', sel(['z'], 'z'), 0, shift, 2, ['a', 'b', 'c'], 'z'],
    ['Ctrl+Shift adds the range to the selection', sel(['f'], 'b'), 3, both, 0, ['b', 'c', 'd', 'f'], 'b'],
    ['a click past the end changes nothing', sel(['a']), 9, plain, 0, ['a'], 'a'],
  ])('%s', (_, start, index, keys, from, expected, anchor) => {
    const next = clickRow(start, items, index, keys, from);
    expect(uidsOf(next)).toEqual(expected);
    expect(next.anchor).toBe(anchor);
  });

  it('leaves the selection it started from as it was', () => {
    const start = sel(['a']);
    clickRow(start, items, 2, ctrl);
    toggleRow(start, items, 0);
    expect(uidsOf(start)).toEqual(['a']);
  });
});

describe('keys', () => {
  it.each<[string, Selection, number, number, string[]]>([
    ['Shift+ArrowDown from an empty selection takes both rows', NO_SELECTION, 2, 3, ['c', 'd']],
    ['Shift+ArrowUp back past the anchor flips the range', sel(['c', 'd'], 'c'), 2, 1, ['b', 'c']],
    ['Shift+End takes everything from the anchor', sel(['b'], 'b'), 3, 5, ['b', 'c', 'd', 'e', 'f']],
    ['Shift+Home replaces a scattered selection', sel(['a', 'f'], 'c'), 4, 0, ['a', 'b', 'c']],
  ])('%s', (_, start, from, to, expected) => {
    expect(uidsOf(extendTo(start, items, from, to))).toEqual(expected);
  });

  it('Space adds a row, then takes it out again; it becomes the anchor', () => {
    const once = toggleRow(sel(['a']), items, 4);
    expect([uidsOf(once), once.anchor]).toEqual([['a', 'e'], 'e']);
    expect(uidsOf(toggleRow(once, items, 4))).toEqual(['a']);
  });

  it('Ctrl+A selects every item, and nothing in an empty listing', () => {
    expect(selectAll(items).uids.size).toBe(6);
    expect(selectAll([])).toEqual({ uids: new Set(), anchor: null });
  });
});

describe('a new listing of the same place', () => {
  it('keeps the uids still listed, wherever they now stand, and drops the others and a gone anchor', () => {
    const kept = keepListed(sel(['b', 'x', 'e'], 'x'), [{ uid: 'e' }, { uid: 'q' }, { uid: 'b' }]);
    expect(uidsOf(kept)).toEqual(['b', 'e']);
    expect(kept.anchor).toBeNull();
  });

  it('returns the very same value when nothing went away, so that no row is drawn again', () => {
    const start = sel(['b', 'c'], 'c');
    expect(keepListed(start, items)).toBe(start);
  });
});

describe('what an action on a row applies to', () => {
  it.each<[string, Selection, number, string[]]>([
    ['a row of the selection: all of it, in listing order', sel(['e', 'b', 'c']), 2, ['b', 'c', 'e']],
    ['a row outside it: that row alone', sel(['e', 'b']), 0, ['a']],
    ['no selection: the row', NO_SELECTION, 5, ['f']],
    ['no such row: nothing', sel(['a']), 7, []],
  ])('%s', (_, start, index, expected) => {
    expect(actionItems(start, items, index).map((i) => i.uid)).toEqual(expected);
  });
});
