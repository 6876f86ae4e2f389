// Title bar: marked as the window's drag region for the host; logo and name left, sync status right.
// With the desktop's sync service running the status is its state, and a button that opens the sync
// panel; without it, "Non raggiungibile" instead of "Aggiornato" while the drive gets no requests through.
import type { CSSProperties, Ref } from 'react';
import { followsSync, titleStatus, type SyncStatus, type TitleTone } from '../../client/sync';
import { Check, Cloud, HardDrive } from '../icons';
import { centredRow, divider, logoGradient, plainButton } from '../styles';

const barStyle = {
  height: 48,
  background: '#fff',
  borderBottom: divider,
  ...centredRow,
  justifyContent: 'space-between',
  padding: '0 16px',
  WebkitAppRegion: 'drag',
  userSelect: 'none',
  WebkitUserSelect: 'none',
} as CSSProperties;

const logoStyle: CSSProperties = {
  width: 28,
  height: 28,
  borderRadius: 8,
  background: logoGradient,
  ...centredRow,
  justifyContent: 'center',
};

const statusStyle = {
  ...centredRow,
  gap: 4,
  WebkitAppRegion: 'no-drag',
} as CSSProperties;

const toneColor: Record<TitleTone, string> = { busy: '#FCD34D', done: '#34d399', quiet: '#bbb', alert: '#f59e0b' };

interface Props {
  syncing: boolean;
  unreachable?: boolean;
  sync?: SyncStatus | null;
  /** Opens the sync panel; the status is a button only while the sync service runs. */
  onOpenSync?(): void;
  syncButton?: Ref<HTMLButtonElement>;
}

export function TitleBar({ syncing, unreachable = false, sync = null, onOpenSync, syncButton }: Props) {
  const shown = titleStatus(sync, syncing, unreachable);
  const Icon = shown.icon === 'check' ? Check : Cloud;
  const icon = <Icon size={14} color={toneColor[shown.tone]} />;
  const text = <span style={{ fontSize: 11, color: shown.tone === 'alert' ? '#92400e' : '#999' }}>{shown.text}</span>;
  return (
    <div style={barStyle} data-redar-drag-region="true">
      <div style={{ ...centredRow, gap: 10 }}>
        <div style={logoStyle}>
          <HardDrive size={14} color="#fff" />
        </div>
        <span style={{ fontSize: 14, fontWeight: 700, color: '#4A4A4A' }}>Nuvora Redar</span>
      </div>
      {followsSync(sync) && onOpenSync ? (
        <button
          ref={syncButton}
          type="button"
          style={{ ...plainButton, ...statusStyle, padding: '4px 6px' }}
          aria-haspopup="dialog"
          title="Sincronizzazione"
          onClick={onOpenSync}
        >
          {icon}
          {text}
        </button>
      ) : (
        <div style={statusStyle}>
          {icon}
          {text}
        </div>
      )}
    </div>
  );
}
