// The listing's selection as a value: the selected items' uids and the anchor that Shift extends
// from. Every step returns a new value and leaves the old one as it was; only a click, a key or a
// new listing makes one, so the work of a step is at most one pass over the listing, and drawing
// asks only `uids.has` for each row drawn.
import type { RedarItem } from '../../client/protocol';

export interface Selection {
  uids: ReadonlySet<string>;
  /** Where a Shift range starts: the item last clicked or toggled alone; null for none. */
  anchor: string | null;
}

export const NO_SELECTION: Selection = { uids: new Set(), anchor: null };

type Items = readonly Pick<RedarItem, 'uid'>[];

/** The uids from position `a` to `b` of `items`, both included, in either order. */
function span(items: Items, a: number, b: number): string[] {
  const [from, to] = a <= b ? [a, b] : [b, a];
  return items.slice(from, to + 1).map((item) => item.uid);
}

/** Where the anchor stands in `items`; `fallback` when it is none or no longer listed. */
function anchorIndex(selection: Selection, items: Items, fallback: number): number {
  if (selection.anchor === null) return fallback;
  const at = items.findIndex((item) => item.uid === selection.anchor);
  return at >= 0 ? at : fallback;
}

export interface ClickKeys {
  ctrl: boolean;
  shift: boolean;
}

/**
 * A click on row `index`: alone it selects that row only; with Ctrl it adds or removes that row;
 * with Shift it selects the range from the anchor (else from `from`, the row holding the focus);
 * with both, it adds that range to what is selected. Shift keeps the anchor, the others move it.
 */
export function clickRow(selection: Selection, items: Items, index: number, keys: ClickKeys, from = index): Selection {
  const uid = items[index]?.uid;
  if (uid === undefined) return selection;
  if (keys.shift) {
    const range = span(items, anchorIndex(selection, items, from), index);
    const uids = new Set(keys.ctrl ? selection.uids : []);
    for (const each of range) uids.add(each);
    return { uids, anchor: selection.anchor ?? items[from]?.uid ?? uid };
  }
  if (keys.ctrl) return toggleRow(selection, items, index);
  return { uids: new Set([uid]), anchor: uid };
}

/** Space on row `index`: adds it or takes it out, and it becomes the anchor. */
export function toggleRow(selection: Selection, items: Items, index: number): Selection {
  const uid = items[index]?.uid;
  if (uid === undefined) return selection;
  const uids = new Set(selection.uids);
  if (!uids.delete(uid)) uids.add(uid);
  return { uids, anchor: uid };
}

/**
 * Shift with an arrow, Home or End: the range from the anchor (else from `from`, the row the
 * focus leaves) to `to`, the row it reaches, in place of what was selected.
 */
export function extendTo(selection: Selection, items: Items, from: number, to: number): Selection {
  const anchor = anchorIndex(selection, items, from);
  if (items[anchor] === undefined || items[to] === undefined) return selection;
  return { uids: new Set(span(items, anchor, to)), anchor: items[anchor].uid };
}

export function selectAll(items: Items): Selection {
  return { uids: new Set(items.map((item) => item.uid)), anchor: items[0]?.uid ?? null };
}

/**
 * What stays selected once `items` are listed anew in the same place: the uids still listed, the
 * anchor if it still is. The same value when nothing went away, so that nothing is drawn again.
 */
export function keepListed(selection: Selection, items: Items): Selection {
  if (selection.uids.size === 0) return selection;
  const listed = new Set(items.map((item) => item.uid));
  const uids = new Set([...selection.uids].filter((uid) => listed.has(uid)));
  const anchor = selection.anchor !== null && listed.has(selection.anchor) ? selection.anchor : null;
  if (uids.size === selection.uids.size && anchor === selection.anchor) return selection;
  return { uids, anchor };
}

/**
 * The items an action on row `index` applies to: the whole selection, in listing order, when the
 * row is part of it; else that row alone.
 */
export function actionItems<T extends Pick<RedarItem, 'uid'>>(selection: Selection, items: readonly T[], index: number): T[] {
  const item = items[index];
  if (item === undefined) return [];
  if (!selection.uids.has(item.uid)) return [item];
  return items.filter((each) => selection.uids.has(each.uid));
}
