// The message area: a polite live region, always present, fixed over the bottom of the window so
// that a message neither moves nor covers the bars. It shows `notice` while it is not empty.
import type { CSSProperties } from 'react';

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

export function NoticeArea({ notice }: { notice: string }) {
  return (
    <div role="status" style={areaStyle}>
      {notice !== '' ? <div style={messageStyle}>{notice}</div> : null}
    </div>
  );
}
