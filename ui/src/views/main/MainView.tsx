// The file browser: bars stacked top to bottom, the drop overlay over everything while dragging.
import type { CSSProperties, DragEvent } from 'react';
import type { RedarClient } from '../../client/client';
import type { AppState } from '../../client/state';
import { ContentArea } from './ContentArea';
import { DropOverlay } from './DropOverlay';
import { NewFolderBar } from './NewFolderBar';
import { StatusBar } from './StatusBar';
import { TitleBar } from './TitleBar';
import { Toolbar } from './Toolbar';
import { UploadStrip } from './UploadStrip';

/** The place a listing shows: the folder, the search text and the trash mode. */
const listingPlace = ({ currentFolder, searchText, trashMode }: AppState) =>
  JSON.stringify([currentFolder, searchText, trashMode]);

const rootStyle: CSSProperties = {
  height: '100vh',
  display: 'flex',
  flexDirection: 'column',
  background: '#FAFAF8',
};

export function MainView({ state, client }: { state: AppState; client: RedarClient }) {
  const onDragOver = (e: DragEvent) => {
    e.preventDefault(); // accept the drop
    client.dragOver();
  };
  return (
    <div style={rootStyle} onDragOver={onDragOver} onDragLeave={client.dragLeave} onDrop={client.handleDrop}>
      <TitleBar syncing={state.syncing} />
      <Toolbar breadcrumb={state.breadcrumb} searchText={state.searchText} trashMode={state.trashMode} ops={client} />
      {state.newFolderOpen ? <NewFolderBar name={state.newFolderName} ops={client} /> : null}
      {state.uploading ? <UploadStrip progress={state.uploadProgress} /> : null}
      <ContentArea
        loading={state.loading}
        items={state.items}
        trashMode={state.trashMode}
        place={listingPlace(state)}
        ops={client}
      />
      <StatusBar count={state.items.length} storage={state.storage} onSignOut={client.signOut} />
      {state.dragOver ? <DropOverlay /> : null}
    </div>
  );
}
