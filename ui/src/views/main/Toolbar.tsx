// Toolbar: home, breadcrumb, search, new folder, upload (through a hidden file input), trash, refresh.
// Escape in the search field empties it. Home and the breadcrumb's entries take dragged rows
// (data-drop-folder, read by the main view).
import { Fragment, useRef, type CSSProperties, type RefObject } from 'react';
import type { BrowserOps } from '../../client/browser';
import type { BreadcrumbEntry } from '../../client/protocol';
import { ChevronRight, FolderPlus, House, RefreshCw, Search, Trash2, Upload } from '../icons';
import { centredRow, divider, iconButtonStyle } from '../styles';

const barStyle: CSSProperties = {
  height: 44,
  background: '#fff',
  borderBottom: divider,
  ...centredRow,
  gap: 6,
  padding: '0 12px',
};

const crumbStyle: CSSProperties = {
  ...iconButtonStyle,
  fontSize: 12,
  maxWidth: 100,
  overflow: 'hidden',
  textOverflow: 'ellipsis',
  whiteSpace: 'nowrap',
};

// The ellipsis needs a block box around the text inside the flex button.
const crumbTextStyle: CSSProperties = { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' };

const searchFieldStyle: CSSProperties = {
  width: '100%',
  padding: '5px 8px 5px 28px',
  border: divider,
  borderRadius: 8,
  fontSize: 12,
  outline: 'none',
};

const uploadStyle: CSSProperties = {
  ...iconButtonStyle,
  background: '#FCD34D',
  color: '#1a1a2e',
  borderRadius: 8,
  padding: '4px 10px',
  fontWeight: 600,
  fontSize: 12,
  gap: 4,
};

interface Props {
  breadcrumb: BreadcrumbEntry[];
  searchText: string;
  trashMode: boolean;
  ops: BrowserOps;
  /** The search field, for Ctrl+F. */
  searchField?: RefObject<HTMLInputElement | null>;
  /** The "Nuova cartella" button, which takes the focus back when the new-folder bar closes. */
  newFolderButton?: RefObject<HTMLButtonElement | null>;
}

export function Toolbar({ breadcrumb, searchText, trashMode, ops, searchField, newFolderButton }: Props) {
  const fileInput = useRef<HTMLInputElement>(null);
  return (
    <div style={barStyle}>
      <button title="Home" data-drop-folder="" style={iconButtonStyle} onClick={() => ops.openFolder(null)}>
        <House size={16} />
      </button>
      <div style={{ ...centredRow, flex: 1, minWidth: 0 }}>
        {breadcrumb.map((entry, index) => (
          <Fragment key={`${index}:${entry.uid}`}>
            <ChevronRight size={12} color="#ccc" />
            <button data-drop-folder={entry.uid} style={crumbStyle} onClick={() => ops.openFolder(entry.uid)}>
              <span style={crumbTextStyle}>{entry.name}</span>
            </button>
          </Fragment>
        ))}
      </div>
      <div style={{ position: 'relative', width: 180 }}>
        <Search size={13} color="#999" style={{ position: 'absolute', left: 8, top: 7 }} />
        <input
          ref={searchField}
          type="text"
          placeholder="Cerca..."
          aria-label="Cerca"
          value={searchText}
          style={searchFieldStyle}
          onChange={(e) => ops.setSearchText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== 'Escape' || searchText === '') return;
            e.preventDefault();
            ops.setSearchText(''); // one change, so one listing
          }}
        />
      </div>
      <div style={{ width: 1, height: 20, background: '#E2E1DD', margin: '0 4px' }} />
      <button ref={newFolderButton} title="Nuova cartella" style={iconButtonStyle} onClick={() => ops.setNewFolderOpen(true)}>
        <FolderPlus size={16} />
      </button>
      <button title="Carica" style={uploadStyle} onClick={() => fileInput.current?.click()}>
        <Upload size={14} />
        {' Carica'}
      </button>
      <input
        ref={fileInput}
        type="file"
        multiple
        style={{ display: 'none' }}
        onChange={(e) => {
          const files = e.target.files;
          if (files) void ops.uploadFiles(files);
        }}
      />
      <button
        type="button"
        title="Cestino"
        style={{ ...iconButtonStyle, color: trashMode ? '#f87171' : undefined }}
        onClick={ops.toggleTrash}
      >
        <Trash2 size={16} />
      </button>
      <button title="Aggiorna" style={iconButtonStyle} onClick={() => void ops.loadListing()}>
        <RefreshCw size={16} />
      </button>
    </div>
  );
}
