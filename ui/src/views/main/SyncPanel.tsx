// The small panel the title bar's sync status opens: the synced folder ("Cambia…" asks the host's
// folder chooser), sync on or off, the last pass, the conflict copies made, "Sincronizza ora" and
// "Apri cartella" (the file manager). A modal dialog: it takes the focus, Tab and Shift+Tab stay
// inside it, Escape or a press outside closes it, and the focus goes back to the status.
import { useEffect, useId, useRef, type CSSProperties } from 'react';
import { lastPassText, titleStatus, type SyncStatus } from '../../client/sync';
import { formatDate } from '../format';
import { plainButton } from '../styles';
import { dialogKeys } from './dialogParts';

const backdropStyle: CSSProperties = {
  position: 'fixed',
  inset: 0,
  background: 'rgba(0,0,0,0.15)',
  zIndex: 1000,
  display: 'flex',
  justifyContent: 'flex-end',
  alignItems: 'flex-start',
  padding: '52px 12px 0 0',
};
const boxStyle: CSSProperties = {
  background: '#fff',
  borderRadius: 10,
  padding: 16,
  width: 360,
  boxShadow: '0 8px 24px rgba(0,0,0,0.15)',
  fontSize: 13,
  color: '#4A4A4A',
};
const titleStyle: CSSProperties = { margin: '0 0 12px', fontSize: 15, fontWeight: 600, color: '#1a1a1a' };
const termStyle: CSSProperties = { fontSize: 11, color: '#999', marginTop: 10 };
const valueStyle: CSSProperties = { margin: 0, wordBreak: 'break-all' };
const buttonStyle: CSSProperties = {
  ...plainButton,
  padding: '5px 12px',
  border: '1px solid #E2E1DD',
  borderRadius: 8,
  fontSize: 12,
  color: '#4A4A4A',
};
const rowStyle: CSSProperties = { display: 'flex', gap: 8, marginTop: 14, flexWrap: 'wrap' };
const problemStyle: CSSProperties = { marginTop: 10, color: '#991b1b' };

export interface SyncPanelOps {
  chooseFolder(): void;
  setEnabled(enabled: boolean): void;
  syncNow(): void;
  openFolder(): void;
}

interface Props {
  sync: SyncStatus;
  ops: SyncPanelOps;
  onClose(): void;
}

export function SyncPanel({ sync, ops, onClose }: Props) {
  const titleId = useId();
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus(), []);

  const onKeyDown = dialogKeys(onClose, 'button:not(:disabled), input:not(:disabled)');
  const status = titleStatus(sync, false, false);
  return (
    <div style={backdropStyle} onMouseDown={(e) => e.target === e.currentTarget && onClose()} onKeyDown={onKeyDown}>
      <div role="dialog" aria-modal="true" aria-labelledby={titleId} style={boxStyle}>
        <h2 id={titleId} style={titleStyle}>
          Sincronizzazione
        </h2>
        <p style={valueStyle}>{status.text}</p>
        <dl style={{ margin: 0 }}>
          <dt style={termStyle}>Cartella</dt>
          <dd style={{ margin: 0, display: 'flex', gap: 8, alignItems: 'center', justifyContent: 'space-between' }}>
            <span style={valueStyle}>{sync.folder || '—'}</span>
            <button ref={first} type="button" style={buttonStyle} onClick={ops.chooseFolder}>
              Cambia…
            </button>
          </dd>
          <dt style={termStyle}>Ultima sincronizzazione</dt>
          <dd style={{ margin: 0 }}>{lastPassText(sync.lastPass, formatDate)}</dd>
          <dt style={termStyle}>Copie in conflitto</dt>
          <dd style={{ margin: 0 }}>{sync.conflicts}</dd>
        </dl>
        <label style={{ display: 'flex', gap: 8, alignItems: 'center', marginTop: 12 }}>
          <input type="checkbox" checked={sync.enabled} onChange={(e) => ops.setEnabled(e.target.checked)} />
          Sincronizzazione attiva
        </label>
        {sync.problem ? (
          <p role="alert" style={problemStyle}>
            {sync.problem}
          </p>
        ) : null}
        <div style={rowStyle}>
          <button type="button" style={buttonStyle} onClick={ops.syncNow} disabled={!sync.enabled}>
            Sincronizza ora
          </button>
          <button type="button" style={buttonStyle} onClick={ops.openFolder} disabled={!sync.folder}>
            Apri cartella
          </button>
          <button type="button" style={buttonStyle} onClick={onClose}>
            Chiudi
          </button>
        </div>
      </div>
    </div>
  );
}
