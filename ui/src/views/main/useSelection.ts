// The selection of the main view's listing, held by the view across the listings of one place
// (the table itself is replaced by every listing) and handed to the table through a context: the
// table asks it whether each drawn row is selected, and tells it the clicks and keys that change it.
import { createContext, useCallback, useMemo, useState } from 'react';
import type { RedarItem } from '../../client/protocol';
import { keepListed, NO_SELECTION, type ClickKeys, type Selection } from './selection';

export interface SelectionScope {
  selected: ReadonlySet<string>;
  /** The folder row a dragged selection would land in now; null for none. */
  dropTarget: string | null;
  click(index: number, keys: ClickKeys, from: number): void;
  toggle(index: number): void;
  extend(from: number, to: number): void;
  clear(): void;
  /** The Delete key on row `index`: to the trash with the selection it is part of. */
  trash(index: number): void;
}

export const SelectionContext = createContext<SelectionScope | null>(null);

/**
 * `place` names what is listed: another place starts with nothing selected; a new listing of the
 * same place keeps the uids still listed.
 */
export function useSelection(items: readonly RedarItem[], place: string) {
  // The selection with the listing it was made on: only a new listing costs a pass over the items.
  const [held, setHeld] = useState<Held>({ place, items, selection: NO_SELECTION });
  const selection = useMemo(() => current(held, items, place), [held, items, place]);
  const change = useCallback(
    (step: (s: Selection) => Selection) => setHeld((h) => ({ place, items, selection: step(current(h, items, place)) })),
    [items, place],
  );
  return { selection, change };
}

interface Held {
  place: string;
  items: readonly RedarItem[];
  selection: Selection;
}

function current(held: Held, items: readonly RedarItem[], place: string): Selection {
  if (held.place !== place) return NO_SELECTION;
  return held.items === items ? held.selection : keepListed(held.selection, items);
}
