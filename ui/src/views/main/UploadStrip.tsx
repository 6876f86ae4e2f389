// The strip shown during an upload run: a turning icon (keyframes `spin` in the document), the
// text "i/n: nome", a progress bar with the bytes sent of the total (of the current request, or of
// the whole tree for a folder), and "Annulla", which stops the run.
import { useId, type CSSProperties } from 'react';
import { formatSize } from '../format';
import { RefreshCw } from '../icons';
import { centredRow, plainButton } from '../styles';

const stripStyle: CSSProperties = {
  padding: '6px 12px',
  background: '#FCD34D10',
  borderBottom: '1px solid #FCD34D30',
  ...centredRow,
  gap: 8,
  fontSize: 12,
};

const spinStyle: CSSProperties = { animation: 'spin 1s linear infinite' };
const trackStyle: CSSProperties = { width: 120, height: 4, background: '#f0efec', borderRadius: 2, flexShrink: 0 };
// Dark enough on the strip's tint for small text (WCAG AA).
const bytesStyle: CSSProperties = { fontSize: 11, color: '#666' };
const cancelStyle: CSSProperties = {
  ...plainButton,
  marginLeft: 'auto',
  padding: '2px 10px',
  border: '1px solid #D4A017',
  borderRadius: 8,
  fontSize: 12,
  color: '#1a1a2e',
};

/** Whole per cent of `sent` in `total`, 0 to 100 (0 before anything is known). */
export function uploadPercent(sent: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.max(0, Math.floor((sent * 100) / total)));
}

interface Props {
  progress: string;
  sent: number;
  total: number;
  onCancel(): void;
}

export function UploadStrip({ progress, sent, total, onCancel }: Props) {
  const labelId = useId();
  const percent = uploadPercent(sent, total);
  const bytes = `${formatSize(sent)} / ${formatSize(total)}`;
  return (
    <div style={stripStyle}>
      <RefreshCw size={13} color="#F59E0B" style={spinStyle} />
      <span id={labelId}>{progress}</span>
      <div
        role="progressbar"
        aria-labelledby={labelId}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
        aria-valuetext={`${percent}%, ${bytes}`}
        style={trackStyle}
      >
        <div style={{ height: '100%', width: `${percent}%`, background: '#FCD34D', borderRadius: 2 }} />
      </div>
      {/* The bar's value text carries the same figures; this copy is for the eye only, so that the
          live region around the strip does not read out every step. */}
      <span aria-hidden="true" style={bytesStyle}>
        {bytes}
      </span>
      <button type="button" aria-label="Annulla caricamento" style={cancelStyle} onClick={onCancel}>
        Annulla
      </button>
    </div>
  );
}
