// The message area: a polite live region, always present, fixed over the bottom of the window so
// that a message neither moves nor covers the bars. It shows `notice` while it is not empty, with
// an "Annulla" button while the message offers to undo a move to the trash.
import type { CSSProperties } from 'react';
import { plainButton } from '../styles';

const areaStyle: CSSProperties = {
  position: 'fixed',
  left: 0,
  right: 0,
  bottom: 44,
  display: 'flex',
  justifyContent: 'center',
  pointerEvents: 'none',
  zIndex: 998, // under the drop overlay
};

const messageStyle: CSSProperties = {
  padding: '6px 12px',
  background: '#fff',
  border: '1px solid #E2E1DD',
  borderRadius: 8,
  boxShadow: '0 4px 12px rgba(0,0,0,0.08)',
  fontSize: 12,
  color: '#f87171',
};
const undoMessageStyle: CSSProperties = { ...messageStyle, color: '#4A4A4A', pointerEvents: 'auto' };
const undoStyle: CSSProperties = { ...plainButton, marginLeft: 10, padding: 0, fontSize: 12, fontWeight: 600, color: '#92400e' };

interface Props {
  notice: string;
  /** Offered with the message when set. */
  onUndo?: () => void;
}

export function NoticeArea({ notice, onUndo }: Props) {
  return (
    <div role="status" style={areaStyle}>
      {notice !== '' ? (
        <div style={onUndo ? undoMessageStyle : messageStyle}>
          {notice}
          {onUndo ? (
            <button type="button" style={undoStyle} onClick={onUndo}>
              Annulla
            </button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
