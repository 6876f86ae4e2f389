// What the main view does with several items at once: the selection and its keys (Ctrl+A, and
// Ctrl+X / Ctrl+C then Ctrl+V into the folder shown), the actions of the context menu on a
// selection, the folder chooser of "Sposta in…" and "Copia in…", the question when a name is
// taken, the question before a delete for good of several items or of the whole trash, and the
// move (or, with Ctrl, the copy) of rows dragged onto a folder row, a breadcrumb entry or Home.
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type ReactNode } from 'react';
import type { AskNameTaken, NameTakenAnswer, Target, TransferMode } from '../../client/bulk';
import type { RedarClient } from '../../client/client';
import type { RedarItem } from '../../client/protocol';
import type { AppState } from '../../client/state';
import { ConfirmDialog } from './ConfirmDialog';
import { FolderChooser } from './FolderChooser';
import type { ItemActions } from './menuEntries';
import { NameTakenDialog } from './NameTakenDialog';
import { actionItems, clickRow, extendTo, NO_SELECTION, selectAll, toggleRow } from './selection';
import { useSelection, type SelectionScope } from './useSelection';

/** The type a drag of listing rows carries, so that a drop tells them from files of the desktop. */
export const ROWS_DRAG_TYPE = 'application/x-nuvora-redar-items';

const carriesRows = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes(ROWS_DRAG_TYPE);

const isTextField = (target: EventTarget | null) =>
  target instanceof HTMLTextAreaElement || (target instanceof HTMLInputElement && target.type !== 'file');

/** Whatever has the focus now, to give it back when a dialog closes. */
const focused = () => (document.activeElement instanceof HTMLElement ? document.activeElement : null);

interface Question {
  item: RedarItem;
  target: Target;
  answer(a: NameTakenAnswer): void;
}

export function useFileActions(state: AppState, client: RedarClient, place: string) {
  const { items, trashMode, searchText, currentFolder, breadcrumb } = state;
  const { selection, change } = useSelection(items, place);
  const [chooser, setChooser] = useState<{ mode: TransferMode; items: RedarItem[]; back: HTMLElement | null } | null>(null);
  const [question, setQuestion] = useState<Question | null>(null);
  const [confirm, setConfirm] = useState<{ run(): void; back: HTMLElement | null } | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const clipboard = useRef<{ mode: TransferMode; items: RedarItem[] } | null>(null);
  const dragged = useRef<RedarItem[] | null>(null);

  const ask = useCallback<AskNameTaken>(
    (item, target) =>
      new Promise((resolve) => {
        const back = focused();
        setQuestion({
          item,
          target,
          answer: (a) => {
            setQuestion(null);
            back?.focus();
            resolve(a);
          },
        });
      }),
    [],
  );
  const transfer = useCallback(
    (mode: TransferMode, list: RedarItem[], target: Target) => void client.transfer(mode, list, target, ask),
    [client, ask],
  );
  const askFirst = (run: () => void) => setConfirm({ run, back: focused() });

  const acts: ItemActions = {
    moveTo: (list) => setChooser({ mode: 'move', items: list, back: focused() }),
    copyTo: (list) => setChooser({ mode: 'copy', items: list, back: focused() }),
    trash: (list) => void client.trashItems(list),
    restore: (list) => void client.restoreItems(list),
    remove: (list) => askFirst(() => void client.deleteItems(list)),
    favorite: (list, on) => void client.favoriteItems(list, on),
    emptyTrash: () => askFirst(() => void client.emptyTrash()),
  };

  /** The folder shown, as a target: known only while a folder (not a search or the trash) is listed. */
  const shownFolder = useCallback((): Target | null => {
    if (trashMode || searchText !== '') return null;
    const path = breadcrumb.map((b) => b.uid);
    if (currentFolder !== null && path[path.length - 1] !== currentFolder) return null;
    return { uid: currentFolder, name: breadcrumb[breadcrumb.length - 1]?.name ?? 'Home', path };
  }, [trashMode, searchText, currentFolder, breadcrumb]);

  /** What Ctrl+X and Ctrl+C take: the selection, else the row that has the focus. */
  const chosenItems = useCallback(() => {
    if (selection.uids.size > 0) return items.filter((i) => selection.uids.has(i.uid));
    const row = document.activeElement?.closest('tbody > tr[data-row-index]');
    const item = row ? items[Number(row.getAttribute('data-row-index'))] : undefined;
    return item ? [item] : [];
  }, [items, selection]);

  // Ctrl+A selects every listed item (never the page's text); Ctrl+X and Ctrl+C keep the selected
  // items (or the focused row) for Ctrl+V, which moves (then forgets them) or copies them into the
  // folder shown.
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (!e.ctrlKey || e.altKey || e.metaKey || e.shiftKey || isTextField(e.target)) return;
      const key = e.key.toLowerCase();
      if (key === 'a') {
        e.preventDefault();
        change(() => selectAll(items));
      } else if ((key === 'x' || key === 'c') && !trashMode) {
        const list = chosenItems();
        if (list.length === 0) return;
        e.preventDefault();
        clipboard.current = { mode: key === 'x' ? 'move' : 'copy', items: list };
      } else if (key === 'v' && clipboard.current) {
        const target = shownFolder();
        if (!target) return;
        e.preventDefault();
        const { mode, items: list } = clipboard.current;
        if (mode === 'move') clipboard.current = null;
        transfer(mode, list, target);
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [change, items, trashMode, chosenItems, shownFolder, transfer]);

  const scope = useMemo<SelectionScope>(
    () => ({
      selected: selection.uids,
      dropTarget,
      click: (index, keys, from) => change((s) => clickRow(s, items, index, keys, from)),
      toggle: (index) => change((s) => toggleRow(s, items, index)),
      extend: (from, to) => change((s) => extendTo(s, items, from, to)),
      clear: () => change(() => NO_SELECTION),
      trash: (index) => void client.trashItems(actionItems(selection, items, index)),
    }),
    [selection, dropTarget, change, items, client],
  );

  /** The items a menu opened on row `index` applies to; a row outside the selection becomes it. */
  const menuItems = (index: number) => {
    const list = actionItems(selection, items, index);
    if (list.length === 1 && !selection.uids.has(list[0].uid)) change((s) => clickRow(s, items, index, { ctrl: false, shift: false }));
    return list;
  };

  // Dragging rows: the dragged set is the selection when the row is part of it, else the row.
  const dropFolder = (e: DragEvent): Target | null => {
    const el = e.target instanceof Element ? e.target.closest<HTMLElement>('[data-drop-folder]') : null;
    if (!el) return null;
    const uid = el.dataset.dropFolder || null;
    if (uid !== null && dragged.current?.some((i) => i.uid === uid)) return null;
    const crumb = breadcrumb.findIndex((b) => b.uid === uid);
    if (uid === null) return { uid, name: 'Home', path: [] };
    if (crumb >= 0) return { uid, name: breadcrumb[crumb].name, path: breadcrumb.slice(0, crumb + 1).map((b) => b.uid) };
    const here = shownFolder();
    return { uid, name: el.title, path: here?.path && [...here.path, uid] };
  };
  const drag = {
    start(e: DragEvent) {
      const row = e.target instanceof Element ? e.target.closest('tr[data-row-index]') : null;
      if (!row || trashMode || !e.dataTransfer) return;
      dragged.current = actionItems(selection, items, Number(row.getAttribute('data-row-index')));
      e.dataTransfer.setData(ROWS_DRAG_TYPE, String(dragged.current.length));
      e.dataTransfer.effectAllowed = 'copyMove';
    },
    /** True when the drag is of rows (handled here); false for files from the desktop. */
    over(e: DragEvent): boolean {
      if (!carriesRows(e)) return false;
      const target = dropFolder(e);
      if (target && e.dataTransfer) {
        e.preventDefault();
        e.dataTransfer.dropEffect = e.ctrlKey ? 'copy' : 'move';
      }
      setDropTarget(target?.uid ?? null);
      return true;
    },
    drop(e: DragEvent): boolean {
      if (!carriesRows(e)) return false;
      e.preventDefault();
      const target = dropFolder(e);
      const list = dragged.current;
      drag.end();
      if (target && list) transfer(e.ctrlKey ? 'copy' : 'move', list, target);
      return true;
    },
    end() {
      dragged.current = null;
      setDropTarget(null);
    },
  };

  const closeChooser = () => {
    chooser?.back?.focus();
    setChooser(null);
  };
  const layer: ReactNode = (
    <>
      {chooser ? (
        <FolderChooser
          title={chooser.mode === 'move' ? 'Sposta in…' : 'Copia in…'}
          confirmLabel={chooser.mode === 'move' ? 'Sposta qui' : 'Copia qui'}
          list={client.listFolders}
          barred={new Set(chooser.items.map((i) => i.uid))}
          onChoose={(target) => {
            closeChooser();
            transfer(chooser.mode, chooser.items, target);
          }}
          onCancel={closeChooser}
        />
      ) : null}
      {question ? <NameTakenDialog name={question.item.name} folder={question.target.name} onAnswer={question.answer} /> : null}
      {confirm ? (
        <ConfirmDialog
          question="Eliminare definitivamente?"
          detail="Non si potrà annullare."
          confirmLabel="Elimina"
          onConfirm={() => {
            setConfirm(null);
            confirm.back?.focus();
            confirm.run();
          }}
          onCancel={() => {
            setConfirm(null);
            confirm.back?.focus();
          }}
        />
      ) : null}
    </>
  );
  return { selection, scope, acts, menuItems, drag, layer };
}
