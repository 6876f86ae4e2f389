// Shared inline styles. A view adds to one by spreading it first, so its own properties win.
import type { CSSProperties } from 'react';

export const iconButtonStyle: CSSProperties = {
  background: 'none',
  border: 'none',
  cursor: 'pointer',
  color: '#4A4A4A',
  padding: 4,
  borderRadius: 6,
  display: 'flex',
  alignItems: 'center',
};

export const headerCellStyle: CSSProperties = {
  padding: '8px 12px',
  fontSize: 11,
  fontWeight: 600,
  color: '#999',
  textAlign: 'left',
  textTransform: 'uppercase',
};

export const rowActionStyle: CSSProperties = {
  background: 'none',
  border: 'none',
  cursor: 'pointer',
  color: '#bbb',
  padding: 3,
  borderRadius: 4,
};

/** The logo tiles' gradient, accent to its darker partner. */
export const logoGradient = 'linear-gradient(135deg, #FCD34D, #F59E0B)';

export const divider = '1px solid #E2E1DD';
