// The file browser: bars stacked top to bottom, the drop overlay over everything while dragging,
// the message area over the bottom. It also holds what the keyboard needs across the view: the
// listing's Tab-stop row (kept across listings) and the keys of the whole view. A delete for good,
// by the row's button or its key, first asks in a dialog; the focus goes back where it was after.
// The right button, the Menu key and Shift+F10 open the app's own context menu (never the web
// view's) on a row or on the listing, except in a text field, which keeps its editing menu. What
// acts on several items at once (the selection, moving and copying, emptying the trash) comes from
// useFileActions.
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type DragEvent,
  type KeyboardEvent,
  type MouseEvent,
} from 'react';
import type { RedarClient } from '../../client/client';
import type { AppState } from '../../client/state';
import type { RedarItem } from '../../client/protocol';
import { ConfirmDialog } from './ConfirmDialog';
import { ContextMenu } from './ContextMenu';
import { areaEntries, rowEntries, selectionEntries, type RowMenuOps } from './menuEntries';
import { ShareDialog } from './ShareDialog';
import { ContentArea } from './ContentArea';
import { DropOverlay } from './DropOverlay';
import { NewFolderBar } from './NewFolderBar';
import { NoticeArea } from './NoticeArea';
import { SelectionCount } from './SelectionCount';
import { RowFocus, RowFocusContext } from './rowFocus';
import { StatusBar } from './StatusBar';
import { SyncBanner } from './SyncBanner';
import { SyncPanel } from './SyncPanel';
import { syncCalls } from '../../client/sync';
import { TitleBar } from './TitleBar';
import { Toolbar } from './Toolbar';
import { TrashBar } from './TrashBar';
import { UnreachableBanner } from './UnreachableBanner';
import { UploadStrip } from './UploadStrip';
import { useFileActions } from './useFileActions';
import { SelectionContext } from './useSelection';
import { parentFolder, useViewKeys } from './useViewKeys';
import { ResumeOffer } from './ResumeOffer';

const rootStyle: CSSProperties = {
  height: '100vh',
  display: 'flex',
  flexDirection: 'column',
  background: '#FAFAF8',
};

export function MainView({ state, client }: { state: AppState; client: RedarClient }) {
  const searchField = useRef<HTMLInputElement>(null);
  const newFolderButton = useRef<HTMLButtonElement>(null);
  const [rows] = useState(() => new RowFocus());
  const { currentFolder, searchText, trashMode, breadcrumb } = state;
  const place = JSON.stringify([currentFolder, searchText, trashMode]);
  const rowScope = useMemo(() => ({ rows, place }), [rows, place]);

  const refresh = useCallback(() => void client.loadListing(), [client]);
  const goUp = useCallback(() => {
    const parent = parentFolder(currentFolder, breadcrumb);
    if (parent === undefined) return;
    rows.startAt(currentFolder); // the folder just left holds the Tab stop in its parent
    client.openFolder(parent);
  }, [client, rows, currentFolder, breadcrumb]);
  useViewKeys({ searchField, refresh, goUp });
  const actions = useFileActions(state, client, place);

  const [deleting, setDeleting] = useState<{ uid: string; back: HTMLElement | null } | null>(null);
  const [sharing, setSharing] = useState<{ uid: string; name: string; back: HTMLElement | null } | null>(null);
  const listingOps = useMemo<RowMenuOps>(
    () => ({
      ...client,
      deleteItem: async (uid) => {
        const back = document.activeElement instanceof HTMLElement ? document.activeElement : null;
        setDeleting({ uid, back });
      },
      shareItem: (uid, name) => {
        const back = document.activeElement instanceof HTMLElement ? document.activeElement : null;
        setSharing({ uid, name, back });
      },
    }),
    [client],
  );
  const endShare = (changed: boolean) => {
    sharing?.back?.focus();
    setSharing(null);
    if (changed) void client.loadListing(); // the row's shared marker follows the links
  };
  const endDelete = (confirmed: boolean) => {
    if (!deleting) return;
    setDeleting(null);
    deleting.back?.focus(); // before the listing that follows, which keeps the focus in the table
    if (confirmed) void client.deleteItem(deleting.uid);
  };

  // A listing that ends empty has no table to give the focus back to; a later one does not take it.
  useEffect(() => {
    if (!state.loading && state.items.length === 0) rows.takeRefocus();
  }, [rows, state.loading, state.items]);

  const closeNewFolder = useCallback(() => {
    client.setNewFolderOpen(false);
    newFolderButton.current?.focus();
  }, [client]);

  const [menu, setMenu] = useState<{ x: number; y: number; list: RedarItem[]; back: HTMLElement | null } | null>(null);
  const openMenu = (target: EventTarget, x: number, y: number) => {
    const rowEl = target instanceof Element ? target.closest('tr[data-row-index]') : null;
    const list = rowEl ? actions.menuItems(Number(rowEl.getAttribute('data-row-index'))) : [];
    const back = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    setMenu({ x, y, list, back });
  };
  const isTextField = (target: EventTarget) =>
    target instanceof HTMLTextAreaElement || (target instanceof HTMLInputElement && target.type !== 'file');
  const onContextMenu = (e: MouseEvent) => {
    if (isTextField(e.target)) return;
    e.preventDefault();
    openMenu(e.target, e.clientX, e.clientY);
  };
  const onMenuKey = (e: KeyboardEvent) => {
    if (!(e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) || isTextField(e.target)) return;
    e.preventDefault();
    const anchor = e.target instanceof Element ? (e.target.closest('tr') ?? e.target) : null;
    const box = anchor?.getBoundingClientRect();
    openMenu(e.target, (box?.left ?? 0) + 24, box?.bottom ?? 0);
  };
  const closeMenu = () => {
    menu?.back?.focus();
    setMenu(null);
  };
  const menuItem = menu?.list.length === 1 ? menu.list[0] : undefined;
  const menuLabel = menuItem ? `Azioni per ${menuItem.name}` : menu?.list.length ? `Azioni per ${menu.list.length} elementi` : 'Azioni';
  const menuEntries = () => {
    if (menuItem) return rowEntries(menuItem, trashMode, listingOps, actions.acts);
    if (menu?.list.length) return selectionEntries(menu.list, trashMode, actions.acts);
    return areaEntries(trashMode, listingOps, actions.acts);
  };

  const syncButton = useRef<HTMLButtonElement>(null);
  const [syncOpen, setSyncOpen] = useState(false);
  const closeSync = () => {
    setSyncOpen(false);
    syncButton.current?.focus();
  };
  const syncOps = useMemo(
    () => ({
      chooseFolder: () => void syncCalls.chooseFolder(),
      setEnabled: (enabled: boolean) => void syncCalls.setEnabled(enabled),
      syncNow: () => void client.requestSync(),
      openFolder: () => void syncCalls.openFolder(),
    }),
    [client],
  );

  const onDragOver = (e: DragEvent) => {
    if (actions.drag.over(e)) return; // rows dragged onto a folder, not files to upload
    e.preventDefault(); // accept the drop
    client.dragOver();
  };
  return (
    <div
      style={rootStyle}
      onDragOver={onDragOver}
      onDragLeave={client.dragLeave}
      onDrop={(e) => actions.drag.drop(e) || client.handleDrop(e)}
      onDragStart={actions.drag.start}
      onDragEnd={actions.drag.end}
      onContextMenu={onContextMenu}
      onKeyDown={onMenuKey}
    >
      <TitleBar
        syncing={state.syncing}
        unreachable={state.unreachable}
        sync={state.sync}
        onOpenSync={() => setSyncOpen(true)}
        syncButton={syncButton}
      />
      <Toolbar
        breadcrumb={breadcrumb}
        searchText={searchText}
        trashMode={trashMode}
        ops={client}
        searchField={searchField}
        newFolderButton={newFolderButton}
      />
      {state.unreachable ? <UnreachableBanner onRetry={() => void client.syncNow()} /> : null}
      {state.sync?.available ? <SyncBanner sync={state.sync} onAllowRemoval={() => void syncCalls.allowMassRemoval()} /> : null}
      {state.newFolderOpen ? <NewFolderBar name={state.newFolderName} ops={client} onClose={closeNewFolder} /> : null}
      <div role="status">
        {state.uploading ? (
          <UploadStrip progress={state.uploadProgress} sent={state.uploadSent} total={state.uploadTotal} onCancel={client.cancelUpload} />
        ) : null}
      </div>
      {trashMode && state.items.length > 0 ? <TrashBar onEmpty={actions.acts.emptyTrash} /> : null}
      {state.resumeOffer.length > 0 ? (
        <ResumeOffer records={state.resumeOffer} onResume={(files) => void client.resumeUploads(files)} onDiscard={() => void client.discardResumes()} />
      ) : null}
      <RowFocusContext.Provider value={rowScope}>
        <SelectionContext.Provider value={actions.scope}>
          <ContentArea loading={state.loading} items={state.items} trashMode={trashMode} place={place} rename={state.rename} ops={listingOps} />
        </SelectionContext.Provider>
      </RowFocusContext.Provider>
      <SelectionCount count={actions.selection.uids.size} />
      <StatusBar count={state.items.length} storage={state.storage} onSignOut={client.signOut} />
      <NoticeArea notice={state.notice} onUndo={state.undoUid === null ? undefined : client.undoTrash} />
      {menu ? (
        <ContextMenu
          label={menuLabel}
          entries={menuEntries()}
          x={menu.x}
          y={menu.y}
          onClose={closeMenu}
        />
      ) : null}
      {deleting ? (
        <ConfirmDialog
          question="Eliminare definitivamente?"
          detail="Non si potrà annullare."
          confirmLabel="Elimina"
          onConfirm={() => endDelete(true)}
          onCancel={() => endDelete(false)}
        />
      ) : null}
      {actions.layer}
      {sharing ? (
        <ShareDialog itemName={sharing.name} uid={sharing.uid} shares={client.shares} onClose={endShare} />
      ) : null}
      {syncOpen && state.sync?.available ? <SyncPanel sync={state.sync} ops={syncOps} onClose={closeSync} /> : null}
      {state.dragOver ? <DropOverlay /> : null}
    </div>
  );
}
