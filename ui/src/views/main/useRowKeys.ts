// The listing's keyboard: one Tab stop for the whole table (the active row, whose action buttons
// follow it in Tab order), arrows / Home / End to move it, Enter to open or download, F2 to rename,
// Delete to move to the trash. With a selection (useSelection): a click selects its row, Ctrl+click
// adds or removes it, Shift+click and Shift with a moving key select a range, Space adds or removes
// the row, Escape selects nothing, and Delete takes the whole selection to the trash. The table
// calls it and hands its body the returned handlers.
import {
  useContext,
  useLayoutEffect,
  useReducer,
  useRef,
  useState,
  type FocusEvent,
  type KeyboardEvent,
  type MouseEvent,
  type RefObject,
} from 'react';
import type { BrowserOps } from '../../client/browser';
import type { RedarItem } from '../../client/protocol';
import { RowFocus, RowFocusContext, rowAfterKey, type RowFocusScope } from './rowFocus';
import { SelectionContext } from './useSelection';

/** What a double click on the row does: open a folder, download a file. */
export function openItem(ops: BrowserOps, { uid, type }: RedarItem): void {
  if (type === 'folder') ops.openFolder(uid);
  else void ops.downloadItem(uid);
}

/** The row element of the listing body for `index`, wherever it stands among the body's rows. */
export function rowElement(body: HTMLElement | null, index: number): HTMLTableRowElement | null {
  return body?.querySelector<HTMLTableRowElement>(`:scope > tr[data-row-index="${index}"]`) ?? null;
}

/** The item index of the row that `target` is, or null when it is not a row itself. */
function rowIndexOf(target: EventTarget, body: Element): number | null {
  if (!(target instanceof HTMLElement) || target.parentElement !== body || target.dataset.rowIndex === undefined) {
    return null;
  }
  return Number(target.dataset.rowIndex);
}

/**
 * `bodyRef` is the table body's; `revealRow` scrolls a row into view and draws it (a long listing
 * draws only the rows in view), so that a key can move the stop to a row not drawn yet.
 */
export function useRowKeys(
  items: readonly RedarItem[],
  trashMode: boolean,
  ops: BrowserOps,
  bodyRef: RefObject<HTMLTableSectionElement | null>,
  revealRow: (index: number) => HTMLElement | null,
) {
  const shared = useContext(RowFocusContext);
  const [own] = useState<RowFocusScope>(() => ({ rows: new RowFocus(), place: '' }));
  const { rows, place } = shared ?? own;
  const selection = useContext(SelectionContext);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const focusWanted = useRef(false);
  const active = rows.activeRow(items, place);

  // A key moved the Tab stop: the row takes the focus once it holds the stop.
  useLayoutEffect(() => {
    if (!focusWanted.current) return;
    focusWanted.current = false;
    rowElement(bodyRef.current, active)?.focus();
  });

  // A table that replaces one that had the focus takes it back, unless the user put it elsewhere.
  useLayoutEffect(() => {
    const body = bodyRef.current;
    const idle = document.activeElement === null || document.activeElement === document.body;
    if (rows.takeRefocus() && idle) body?.querySelector<HTMLElement>(':scope > tr[tabindex="0"]')?.focus();
    return () => rows.tableLeaving(body !== null && body.contains(document.activeElement));
  }, [rows, bodyRef]);

  const select = (index: number) => {
    rows.remember(items, place, index);
    redraw();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTableSectionElement>) => {
    const index = rowIndexOf(e.target, e.currentTarget);
    if (index === null || e.altKey || e.ctrlKey || e.metaKey || !items[index]) return;
    const next = rowAfterKey(e.key, index, items.length);
    if (next !== null) {
      e.preventDefault(); // no scrolling of the content area by the same key
      if (e.shiftKey) selection?.extend(index, next);
      if (next === index) return;
      revealRow(next);
      focusWanted.current = true;
      select(next);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      openItem(ops, items[index]);
    } else if (e.key === ' ' && selection) {
      e.preventDefault(); // no scrolling either
      selection.toggle(index);
    } else if (e.key === 'Escape' && selection && selection.selected.size > 0) {
      e.preventDefault();
      selection.clear();
    } else if (e.key === 'Delete' && !trashMode) {
      e.preventDefault();
      const uid = items[index].uid;
      if (selection && selection.selected.size > 1 && selection.selected.has(uid)) selection.trash(index);
      else void ops.moveToTrash(uid);
    } else if (e.key === 'F2' && !trashMode) {
      e.preventDefault();
      ops.startRename(items[index].uid);
    }
  };

  // A row, or one of its buttons, focused by any means (a click, Tab, a key) holds the Tab stop.
  const onFocus = (e: FocusEvent<HTMLTableSectionElement>) => {
    const row = e.target instanceof Element ? e.target.closest('tr') : null;
    if (!row || row.parentElement !== e.currentTarget) return;
    const index = rowIndexOf(row, e.currentTarget);
    if (index !== null && index !== active) select(index);
  };

  // A click on a row itself (its buttons keep their clicks) changes the selection.
  const onClick = (e: MouseEvent<HTMLTableSectionElement>) => {
    const row = e.target instanceof Element ? e.target.closest('tr') : null;
    const index = row ? rowIndexOf(row, e.currentTarget) : null;
    if (index === null || !selection) return;
    selection.click(index, { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey }, active);
    if (e.shiftKey) window.getSelection()?.removeAllRanges(); // a Shift+click selects rows, not text
  };

  return { active, bodyProps: { ref: bodyRef, onKeyDown, onFocus, onClick } };
}
