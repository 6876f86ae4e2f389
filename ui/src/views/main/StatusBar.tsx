// Status bar: item count, storage gauge (when the listing carried figures) and sign-out.
import type { CSSProperties } from 'react';
import type { StorageUsage } from '../../client/protocol';
import { formatSize, quotaColor } from '../format';
import { LogOut } from '../icons';
import { centredRow, plainButton } from '../styles';

const barStyle: CSSProperties = {
  height: 32,
  background: '#fff',
  borderTop: '1px solid #E2E1DD',
  ...centredRow,
  justifyContent: 'space-between',
  padding: '0 12px',
  fontSize: 11,
  color: '#999',
};

const trackStyle: CSSProperties = { width: 80, height: 4, background: '#f0efec', borderRadius: 2 };

const signOutStyle: CSSProperties = {
  ...plainButton,
  color: '#ccc',
  ...centredRow,
  gap: 4,
  fontSize: 11,
};

function Quota({ storage }: { storage: StorageUsage }) {
  const percentage = storage.percentage || 0;
  return (
    <div style={{ ...centredRow, gap: 8 }}>
      <span>{`${formatSize(storage.used)} / ${formatSize(storage.limit)}`}</span>
      <div style={trackStyle}>
        <div
          style={{
            height: '100%',
            width: `${Math.min(percentage, 100)}%`,
            background: quotaColor(percentage),
            borderRadius: 2,
            transition: 'width 0.3s',
          }}
        />
      </div>
      <span>{`${percentage}%`}</span>
    </div>
  );
}

interface Props {
  count: number;
  storage: StorageUsage | null;
  onSignOut(): void;
}

export function StatusBar({ count, storage, onSignOut }: Props) {
  return (
    <div style={barStyle}>
      <span>{`${count} elementi`}</span>
      {storage ? <Quota storage={storage} /> : null}
      <button style={signOutStyle} onClick={onSignOut}>
        <LogOut size={12} />
        {' Esci'}
      </button>
    </div>
  );
}
