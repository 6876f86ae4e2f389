// Shared inline styles. A view adds to one by spreading it first, so its own properties win.
import type { CSSProperties } from 'react';

/** A flex row whose items are centred vertically. */
export const centredRow: CSSProperties = { display: 'flex', alignItems: 'center' };

/** A button with no background and no border. */
export const plainButton: CSSProperties = { background: 'none', border: 'none', cursor: 'pointer' };

export const iconButtonStyle: CSSProperties = {
  ...plainButton,
  color: '#4A4A4A',
  padding: 4,
  borderRadius: 6,
  ...centredRow,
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
  ...plainButton,
  color: '#bbb',
  padding: 3,
  borderRadius: 4,
};

/** The logo tiles' gradient, accent to its darker partner. */
export const logoGradient = 'linear-gradient(135deg, #FCD34D, #F59E0B)';

export const divider = '1px solid #E2E1DD';
