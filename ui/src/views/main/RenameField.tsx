// The in-place field for a new name, drawn in the row instead of the name. It takes the focus with
// the name's stem selected (the extension kept); Enter sends the name, Escape gives the old one
// back. The keys stay in the field (no row or view key acts while typing). A refusal keeps the
// typed text, says why under the field (announced as an alert) and gives the focus back to it.
import { useEffect, useId, useRef, type CSSProperties, type KeyboardEvent, type SyntheticEvent } from 'react';
import type { RenameState } from '../../client/state';

const fieldStyle: CSSProperties = {
  width: '100%',
  minWidth: 0,
  padding: '2px 6px',
  border: '1px solid #F59E0B',
  borderRadius: 6,
  fontSize: 13,
  boxSizing: 'border-box',
};
const boxStyle: CSSProperties = { display: 'flex', flexDirection: 'column', flex: 1, minWidth: 0, gap: 2 };
const errorStyle: CSSProperties = { fontSize: 11, color: '#b91c1c', whiteSpace: 'normal' };

const keep = (e: SyntheticEvent) => e.stopPropagation();

interface Props {
  rename: RenameState;
  onText(text: string): void;
  onCommit(): void;
  onCancel(): void;
}

export function RenameField({ rename, onText, onCommit, onCancel }: Props) {
  const field = useRef<HTMLInputElement>(null);
  const errorId = useId();
  useEffect(() => {
    const input = field.current;
    if (!input) return;
    input.focus();
    const dot = input.value.lastIndexOf('.');
    input.setSelectionRange(0, dot > 0 ? dot : input.value.length);
  }, []);
  useEffect(() => {
    if (rename.error !== '') field.current?.focus();
  }, [rename.error]);

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    e.stopPropagation();
    if (e.key === 'Enter') {
      e.preventDefault();
      // The row holds the focus while the name goes out, so that the listing after keeps it there.
      e.currentTarget.closest('tr')?.focus();
      onCommit();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.currentTarget.closest('tr')?.focus();
      onCancel();
    }
  };
  return (
    <div style={boxStyle}>
      <input
        ref={field}
        type="text"
        aria-label="Nuovo nome"
        aria-invalid={rename.error !== ''}
        aria-describedby={rename.error !== '' ? errorId : undefined}
        value={rename.text}
        style={fieldStyle}
        onChange={(e) => onText(e.target.value)}
        onKeyDown={onKeyDown}
        onClick={keep}
        onDoubleClick={keep}
        onMouseDown={keep}
      />
      {rename.error !== '' ? (
        <span id={errorId} role="alert" style={errorStyle}>
          {rename.error}
        </span>
      ) : null}
    </div>
  );
}
