// Shown over a trash that holds items: "Svuota cestino", which asks first and then deletes every
// trashed item for good.
import type { CSSProperties } from 'react';
import { Trash2 } from '../icons';
import { divider, iconButtonStyle } from '../styles';

const barStyle: CSSProperties = {
  display: 'flex',
  justifyContent: 'flex-end',
  padding: '4px 12px',
  background: '#fff',
  borderBottom: divider,
};
const buttonStyle: CSSProperties = { ...iconButtonStyle, gap: 4, fontSize: 12, color: '#b91c1c' };

export function TrashBar({ onEmpty }: { onEmpty(): void }) {
  return (
    <div style={barStyle}>
      <button type="button" style={buttonStyle} onClick={onEmpty}>
        <Trash2 size={13} aria-hidden="true" />
        Svuota cestino
      </button>
    </div>
  );
}
