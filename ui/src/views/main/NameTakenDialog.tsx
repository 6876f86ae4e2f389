// The question when a moved or copied item's name is taken in the target folder: keep both (the
// item arrives under a numbered name) or skip it, and "Applica a tutti" to give the same answer to
// every later name taken in the same move or copy. A modal alert dialog that holds the focus
// ("Salta" first); Escape or a press outside skips.
import { useEffect, useId, useRef, useState, type CSSProperties, type KeyboardEvent } from 'react';
import type { NameTakenAnswer } from '../../client/bulk';
import { plainButton } from '../styles';

const backdropStyle: CSSProperties = {
  position: 'fixed',
  inset: 0,
  background: 'rgba(0,0,0,0.25)',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  zIndex: 1001,
};
const boxStyle: CSSProperties = {
  background: '#fff',
  borderRadius: 10,
  padding: 20,
  maxWidth: 380,
  boxShadow: '0 8px 24px rgba(0,0,0,0.15)',
};
const titleStyle: CSSProperties = { margin: 0, fontSize: 15, fontWeight: 600, color: '#1a1a1a', overflowWrap: 'anywhere' };
const textStyle: CSSProperties = { margin: '8px 0 12px', fontSize: 13, color: '#4A4A4A' };
const allStyle: CSSProperties = { display: 'flex', alignItems: 'center', gap: 6, fontSize: 13, color: '#4A4A4A' };
const buttonsStyle: CSSProperties = { display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 16 };
const buttonStyle: CSSProperties = { ...plainButton, padding: '6px 14px', borderRadius: 8, fontSize: 13 };
const skipStyle: CSSProperties = { ...buttonStyle, border: '1px solid #E2E1DD', color: '#4A4A4A' };
const keepStyle: CSSProperties = { ...buttonStyle, background: '#FCD34D', color: '#1a1a2e', fontWeight: 600 };

interface Props {
  name: string;
  folder: string;
  onAnswer(answer: NameTakenAnswer): void;
}

export function NameTakenDialog({ name, folder, onAnswer }: Props) {
  const titleId = useId();
  const detailId = useId();
  const [all, setAll] = useState(false);
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus(), []);
  const answer = (keepBoth: boolean) => onAnswer({ keepBoth, all });

  const onKeyDown = (e: KeyboardEvent) => {
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      answer(false);
    } else if (e.key === 'Tab') {
      const stops = [...e.currentTarget.querySelectorAll<HTMLElement>('input, button')];
      const from = stops.indexOf(document.activeElement as HTMLElement);
      e.preventDefault();
      stops[(from + (e.shiftKey ? -1 : 1) + stops.length) % stops.length]?.focus();
    }
  };
  return (
    <div style={backdropStyle} onMouseDown={(e) => e.target === e.currentTarget && answer(false)} onKeyDown={onKeyDown}>
      <div role="alertdialog" aria-modal="true" aria-labelledby={titleId} aria-describedby={detailId} style={boxStyle}>
        <h2 id={titleId} style={titleStyle}>
          {`«${name}» esiste già in «${folder}»`}
        </h2>
        <p id={detailId} style={textStyle}>
          Mantenere entrambi gli elementi (quello nuovo con un numero nel nome) o saltare questo?
        </p>
        <label style={allStyle}>
          <input type="checkbox" checked={all} onChange={(e) => setAll(e.target.checked)} />
          Applica a tutti
        </label>
        <div style={buttonsStyle}>
          <button ref={first} type="button" style={skipStyle} onClick={() => answer(false)}>
            Salta
          </button>
          <button type="button" style={keepStyle} onClick={() => answer(true)}>
            Mantieni entrambi
          </button>
        </div>
      </div>
    </div>
  );
}
