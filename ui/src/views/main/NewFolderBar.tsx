// The bar for naming a new folder; its field takes the focus when the bar appears, and Escape in it
// closes the bar like the close button ("Chiudi").
import type { CSSProperties } from 'react';
import type { BrowserOps } from '../../client/browser';
import { Folder, X } from '../icons';
import { centredRow, divider, plainButton } from '../styles';

const barStyle: CSSProperties = {
  padding: '8px 12px',
  background: '#fff',
  borderBottom: divider,
  ...centredRow,
  gap: 8,
};

const fieldStyle: CSSProperties = {
  flex: 1,
  padding: '5px 10px',
  border: divider,
  borderRadius: 8,
  fontSize: 13,
  outline: 'none',
};

const createStyle: CSSProperties = {
  padding: '4px 12px',
  background: '#FCD34D',
  border: 'none',
  borderRadius: 8,
  fontSize: 12,
  fontWeight: 600,
  cursor: 'pointer',
};

const closeStyle: CSSProperties = {
  padding: '4px 8px',
  ...plainButton,
  color: '#999',
};

interface Props {
  name: string;
  ops: BrowserOps;
  onClose(): void;
}

export function NewFolderBar({ name, ops, onClose }: Props) {
  return (
    <div style={barStyle}>
      <Folder size={16} color="#FCD34D" />
      <input
        type="text"
        placeholder="Nome cartella"
        aria-label="Nome cartella"
        autoFocus
        value={name}
        style={fieldStyle}
        onChange={(e) => ops.setNewFolderName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') void ops.createFolder();
          else if (e.key === 'Escape') {
            e.preventDefault();
            onClose();
          }
        }}
      />
      <button style={createStyle} onClick={() => void ops.createFolder()}>
        Crea
      </button>
      <button style={closeStyle} aria-label="Chiudi" onClick={onClose}>
        <X size={14} />
      </button>
    </div>
  );
}
