// Title bar: marked as the window's drag region for the host; logo and name left, sync status right
// ("Non raggiungibile" instead of "Aggiornato" while the service gets no requests through).
import type { CSSProperties } from 'react';
import { Check, Cloud, HardDrive } from '../icons';
import { centredRow, divider, logoGradient } from '../styles';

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

function status(syncing: boolean, unreachable: boolean) {
  if (syncing) return [<Cloud key="icon" size={14} color="#FCD34D" />, 'Sincronizzazione...'];
  if (unreachable) return [<Cloud key="icon" size={14} color="#bbb" />, 'Non raggiungibile'];
  return [<Check key="icon" size={14} color="#34d399" />, 'Aggiornato'];
}

export function TitleBar({ syncing, unreachable = false }: { syncing: boolean; unreachable?: boolean }) {
  const [icon, text] = status(syncing, unreachable);
  return (
    <div style={barStyle} data-redar-drag-region="true">
      <div style={{ ...centredRow, gap: 10 }}>
        <div style={logoStyle}>
          <HardDrive size={14} color="#fff" />
        </div>
        <span style={{ fontSize: 14, fontWeight: 700, color: '#4A4A4A' }}>Nuvora Redar</span>
      </div>
      <div style={statusStyle}>
        {icon}
        <span style={{ fontSize: 11, color: '#999' }}>{text}</span>
      </div>
    </div>
  );
}
