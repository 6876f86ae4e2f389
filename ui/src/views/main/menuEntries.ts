// What the context menu offers: on a row, the row's own actions (in the trash, restoring and
// deleting for good); on the listing outside the rows, a new folder and a fresh listing.
import type { BrowserOps } from '../../client/browser';
import type { RedarItem } from '../../client/protocol';
import type { MenuEntry } from './ContextMenu';

/** The browser's operations, and the view's own dialogs that a row's menu opens. */
export interface RowMenuOps extends BrowserOps {
  shareItem(uid: string, name: string): void;
}

export function rowEntries(item: RedarItem, trashMode: boolean, ops: RowMenuOps): MenuEntry[] {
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
    { label: 'Condividi', run: () => ops.shareItem(uid, item.name) },
    { label: 'Preferiti', checked: item.isFavorite === true, run: () => void ops.toggleFavorite(uid, item.isFavorite) },
    { label: 'Cestina', run: () => void ops.moveToTrash(uid) },
  ];
}

export function areaEntries(trashMode: boolean, ops: BrowserOps): MenuEntry[] {
  const refresh: MenuEntry = { label: 'Aggiorna', run: () => void ops.loadListing() };
  return trashMode ? [refresh] : [{ label: 'Nuova cartella', run: () => ops.setNewFolderOpen(true) }, refresh];
}
