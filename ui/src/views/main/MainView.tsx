// The file browser: bars stacked top to bottom, the drop overlay over everything while dragging,
// the message area over the bottom. It also holds what the keyboard needs across the view: the
// listing's Tab-stop row (kept across listings) and the keys of the whole view. A delete for good,
// by the row's button or its key, first asks in a dialog; the focus goes back where it was after.
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type DragEvent } from 'react';
import type { RedarClient } from '../../client/client';
import type { AppState } from '../../client/state';
import type { BrowserOps } from '../../client/browser';
import { ConfirmDialog } from './ConfirmDialog';
import { ContentArea } from './ContentArea';
import { DropOverlay } from './DropOverlay';
import { NewFolderBar } from './NewFolderBar';
import { NoticeArea } from './NoticeArea';
import { RowFocus, RowFocusContext } from './rowFocus';
import { StatusBar } from './StatusBar';
import { TitleBar } from './TitleBar';
import { Toolbar } from './Toolbar';
import { UnreachableBanner } from './UnreachableBanner';
import { UploadStrip } from './UploadStrip';
import { parentFolder, useViewKeys } from './useViewKeys';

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

  const [deleting, setDeleting] = useState<{ uid: string; back: HTMLElement | null } | null>(null);
  const listingOps = useMemo<BrowserOps>(
    () => ({
      ...client,
      deleteItem: async (uid) => {
        const back = document.activeElement instanceof HTMLElement ? document.activeElement : null;
        setDeleting({ uid, back });
      },
    }),
    [client],
  );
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

  const onDragOver = (e: DragEvent) => {
    e.preventDefault(); // accept the drop
    client.dragOver();
  };
  return (
    <div style={rootStyle} onDragOver={onDragOver} onDragLeave={client.dragLeave} onDrop={client.handleDrop}>
      <TitleBar syncing={state.syncing} unreachable={state.unreachable} />
      <Toolbar
        breadcrumb={breadcrumb}
        searchText={searchText}
        trashMode={trashMode}
        ops={client}
        searchField={searchField}
        newFolderButton={newFolderButton}
      />
      {state.unreachable ? <UnreachableBanner onRetry={() => void client.syncNow()} /> : null}
      {state.newFolderOpen ? <NewFolderBar name={state.newFolderName} ops={client} onClose={closeNewFolder} /> : null}
      <div role="status">
        {state.uploading ? (
          <UploadStrip progress={state.uploadProgress} sent={state.uploadSent} total={state.uploadTotal} />
        ) : null}
      </div>
      <RowFocusContext.Provider value={rowScope}>
        <ContentArea loading={state.loading} items={state.items} trashMode={trashMode} place={place} rename={state.rename} ops={listingOps} />
      </RowFocusContext.Provider>
      <StatusBar count={state.items.length} storage={state.storage} onSignOut={client.signOut} />
      <NoticeArea notice={state.notice} onUndo={state.undoUid === null ? undefined : client.undoTrash} />
      {deleting ? (
        <ConfirmDialog
          question="Eliminare definitivamente?"
          detail="Non si potrà annullare."
          confirmLabel="Elimina"
          onConfirm={() => endDelete(true)}
          onCancel={() => endDelete(false)}
        />
      ) : null}
      {state.dragOver ? <DropOverlay /> : null}
    </div>
  );
}
