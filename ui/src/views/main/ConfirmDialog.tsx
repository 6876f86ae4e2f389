// A modal question with two answers, drawn over the whole view. It holds the focus while open: the
// safe answer ("Annulla") takes it first, Tab and Shift+Tab go round the two buttons, Escape or a
// press outside the box cancels. Screen readers get it as an alert dialog named by its question.
import { useEffect, useId, useRef, type CSSProperties, type KeyboardEvent } from 'react';
import { backdropStyle, boxStyle, buttonsStyle, cancelStyle, titleStyle } from './dialogParts';

const textStyle: CSSProperties = { margin: '8px 0 16px', fontSize: 13, color: '#4A4A4A' };
const confirmStyle: CSSProperties = { ...cancelStyle, border: 'none', background: '#b91c1c', color: '#fff' };

interface Props {
  question: string;
  detail: string;
  confirmLabel: string;
  onConfirm(): void;
  onCancel(): void;
}

export function ConfirmDialog({ question, detail, confirmLabel, onConfirm, onCancel }: Props) {
  const titleId = useId();
  const detailId = useId();
  const cancelButton = useRef<HTMLButtonElement>(null);
  const confirmButton = useRef<HTMLButtonElement>(null);
  useEffect(() => cancelButton.current?.focus(), []);

  const onKeyDown = (e: KeyboardEvent) => {
    e.stopPropagation(); // the view's own keys stay out while the question is open
    if (e.key === 'Escape') {
      e.preventDefault();
      onCancel();
    } else if (e.key === 'Tab') {
      e.preventDefault();
      const next = document.activeElement === cancelButton.current ? confirmButton : cancelButton;
      next.current?.focus();
    }
  };
  return (
    <div style={backdropStyle} onMouseDown={(e) => e.target === e.currentTarget && onCancel()} onKeyDown={onKeyDown}>
      <div role="alertdialog" aria-modal="true" aria-labelledby={titleId} aria-describedby={detailId} style={boxStyle}>
        <h2 id={titleId} style={titleStyle}>
          {question}
        </h2>
        <p id={detailId} style={textStyle}>
          {detail}
        </p>
        <div style={buttonsStyle}>
          <button ref={cancelButton} type="button" style={cancelStyle} onClick={onCancel}>
            Annulla
          </button>
          <button ref={confirmButton} type="button" style={confirmStyle} onClick={onConfirm}>
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
