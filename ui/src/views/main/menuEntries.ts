// What the context menu offers: on a row, the row's own actions (in the trash, restoring and
// deleting for good); on a selection of several rows, the actions that apply to all of them; on
// the listing outside the rows, a new folder, a folder's upload and a fresh listing (in the trash,
// emptying it).
import type { BrowserOps } from '../../client/browser';
import type { RedarItem } from '../../client/protocol';
import type { MenuEntry } from './ContextMenu';
import { openPicker } from './filePicker';

/** The browser's operations, and the view's own dialogs that a row's menu opens. */
export interface RowMenuOps extends BrowserOps {
  shareItem(uid: string, name: string): void;
}

/** The actions on several items that the menu reaches (a delete for good asks first). */
export interface ItemActions {
  moveTo(items: RedarItem[]): void;
  copyTo(items: RedarItem[]): void;
  trash(items: RedarItem[]): void;
  restore(items: RedarItem[]): void;
  remove(items: RedarItem[]): void;
  favorite(items: RedarItem[], on: boolean): void;
  emptyTrash(): void;
}

export function rowEntries(item: RedarItem, trashMode: boolean, ops: RowMenuOps, acts: ItemActions): MenuEntry[] {
  const { uid } = item;
  if (trashMode) {
    return [
      { label: 'Ripristina', run: () => void ops.restoreItem(uid) },
      { label: 'Elimina definitivamente', run: () => void ops.deleteItem(uid) },
    ];
  }
  const open: MenuEntry =
    item.type === 'folder'
      ? { label: 'Apri', run: () => ops.openFolder(uid) }
      : { label: 'Scarica', run: () => void ops.downloadItem(uid) };
  return [
    open,
    { label: 'Rinomina', run: () => ops.startRename(uid) },
    { label: 'Sposta in…', run: () => acts.moveTo([item]) },
    { label: 'Copia in…', run: () => acts.copyTo([item]) },
    { label: 'Condividi', run: () => ops.shareItem(uid, item.name) },
    { label: 'Preferiti', checked: item.isFavorite === true, run: () => void ops.toggleFavorite(uid, item.isFavorite) },
    { label: 'Cestina', run: () => void ops.moveToTrash(uid) },
  ];
}

/** For several selected items: "Preferiti" is checked when all are marked, and then unmarks them all. */
export function selectionEntries(items: RedarItem[], trashMode: boolean, acts: ItemActions): MenuEntry[] {
  if (trashMode) {
    return [
      { label: 'Ripristina', run: () => acts.restore(items) },
      { label: 'Elimina definitivamente', run: () => acts.remove(items) },
    ];
  }
  const allMarked = items.every((item) => item.isFavorite === true);
  return [
    { label: 'Sposta in…', run: () => acts.moveTo(items) },
    { label: 'Copia in…', run: () => acts.copyTo(items) },
    { label: 'Preferiti', checked: allMarked, run: () => acts.favorite(items, !allMarked) },
    { label: 'Cestina', run: () => acts.trash(items) },
  ];
}

export function areaEntries(trashMode: boolean, ops: BrowserOps, acts: ItemActions): MenuEntry[] {
  const refresh: MenuEntry = { label: 'Aggiorna', run: () => void ops.loadListing() };
  return trashMode
    ? [refresh, { label: 'Svuota cestino', run: acts.emptyTrash }]
    : [
        { label: 'Nuova cartella', run: () => ops.setNewFolderOpen(true) },
        // The menu item's press opens the folder picker (a picker needs the user's gesture).
        { label: 'Carica cartella', run: () => openPicker({ folder: true }, (files) => void ops.uploadFolder(files)) },
        refresh,
      ];
}
