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
  all(): void;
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
  const [held, setHeld] = useState<{ place: string; selection: Selection }>({ place, selection: NO_SELECTION });
  const selection = useMemo(
    () => (held.place === place ? keepListed(held.selection, items) : NO_SELECTION),
    [held, items, place],
  );
  const change = useCallback(
    (step: (s: Selection) => Selection) =>
      setHeld((h) => ({ place, selection: step(h.place === place ? keepListed(h.selection, items) : NO_SELECTION) })),
    [items, place],
  );
  return { selection, change };
}
