// Covers the window while files are dragged over it.
import type { CSSProperties } from 'react';
import { Upload } from '../icons';

const overlayStyle: CSSProperties = {
  position: 'fixed',
  inset: 0,
  zIndex: 999,
  background: 'rgba(252,211,77,0.15)',
  border: '3px dashed #FCD34D',
  borderRadius: 16,
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  justifyContent: 'center',
};

export function DropOverlay() {
  return (
    <div style={overlayStyle}>
      <Upload size={48} color="#F59E0B" />
      <p style={{ fontSize: 18, fontWeight: 700, color: '#4A4A4A', marginTop: 12 }}>Rilascia per caricare</p>
    </div>
  );
}
