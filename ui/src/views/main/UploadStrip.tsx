// The strip shown during an upload run, with a turning icon (keyframes `spin` in the document).
import type { CSSProperties } from 'react';
import { RefreshCw } from '../icons';
import { centredRow } from '../styles';

const stripStyle: CSSProperties = {
  padding: '6px 12px',
  background: '#FCD34D10',
  borderBottom: '1px solid #FCD34D30',
  ...centredRow,
  gap: 8,
  fontSize: 12,
};

const spinStyle: CSSProperties = { animation: 'spin 1s linear infinite' };

export function UploadStrip({ progress }: { progress: string }) {
  return (
    <div style={stripStyle}>
      <RefreshCw size={13} color="#F59E0B" style={spinStyle} />
      <span>{progress}</span>
    </div>
  );
}
