// The bar shown under the toolbar while the service gets no requests through; it stays until a
// request is answered again. "Riprova" lists again, which is such a request.
import type { CSSProperties } from 'react';
import { centredRow, divider, plainButton } from '../styles';

const bannerStyle: CSSProperties = {
  ...centredRow,
  justifyContent: 'space-between',
  gap: 12,
  padding: '8px 16px',
  background: '#FEF2F2',
  borderBottom: divider,
  fontSize: 13,
  color: '#991b1b',
};
const retryStyle: CSSProperties = {
  ...plainButton,
  padding: '4px 12px',
  border: '1px solid #fca5a5',
  borderRadius: 8,
  fontSize: 12,
  color: '#991b1b',
};

export function UnreachableBanner({ onRetry }: { onRetry(): void }) {
  return (
    <div role="alert" style={bannerStyle}>
      <span>Servizio non raggiungibile</span>
      <button type="button" style={retryStyle} onClick={onRetry}>
        Riprova
      </button>
    </div>
  );
}
