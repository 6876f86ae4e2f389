// Which listing row holds the listing's single Tab stop (a roving tabindex), kept by the main view
// across listings: the table is replaced while a listing runs, and the same row (by uid, else the
// same position) takes the stop again in the new table, with the focus if the old table had it.
import { createContext } from 'react';
import type { RedarItem } from '../../client/protocol';

export class RowFocus {
  private place = '';
  private uid: string | null = null;
  private index = 0;
  private hint: string | null = null;
  private refocus = false;

  /**
   * Index of the row that holds the Tab stop in `items` listed for `place` (-1 when there are no
   * rows): the remembered row by uid, else the remembered position within the list. In a place
   * other than the remembered one: the row named by `startAt`, else the first.
   */
  activeRow(items: readonly RedarItem[], place: string): number {
    if (items.length === 0) return -1;
    const same = place === this.place;
    const uid = same ? this.uid : this.hint;
    const found = uid === null ? -1 : items.findIndex((item) => item.uid === uid);
    if (found >= 0) return found;
    return same ? Math.min(this.index, items.length - 1) : 0;
  }

  remember(items: readonly RedarItem[], place: string, index: number): void {
    this.place = place;
    this.uid = items[index]?.uid ?? null;
    this.index = index;
    this.hint = null;
  }

  /** The row to start on in the next place listed (the folder just left, when going up). */
  startAt(uid: string | null): void {
    this.hint = uid;
  }

  /** The table goes away; `hadFocus` says whether the focus was inside it. */
  tableLeaving(hadFocus: boolean): void {
    this.refocus = hadFocus;
  }

  /** True once for a table that appears after one that had the focus. */
  takeRefocus(): boolean {
    const wanted = this.refocus;
    this.refocus = false;
    return wanted;
  }
}

export interface RowFocusScope {
  rows: RowFocus;
  /** The folder, search text and trash mode the listing shows, as one key. */
  place: string;
}

export const RowFocusContext = createContext<RowFocusScope | null>(null);

/** The Tab-stop row after a navigation key, or null when the key does not move it. */
export function rowAfterKey(key: string, index: number, count: number): number | null {
  switch (key) {
    case 'ArrowDown':
      return Math.min(index + 1, count - 1);
    case 'ArrowUp':
      return Math.max(index - 1, 0);
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}
