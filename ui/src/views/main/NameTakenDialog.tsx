// The question when a moved or copied item's name is taken in the target folder: keep both (the
// item arrives under a numbered name) or skip it, and "Applica a tutti" to give the same answer to
// every later name taken in the same move or copy. A modal alert dialog that holds the focus
// ("Salta" first); Escape or a press outside skips.
import { useEffect, useId, useRef, useState, type CSSProperties, type KeyboardEvent } from 'react';
import type { NameTakenAnswer } from '../../client/bulk';
import { actionStyle, backdropStyle, boxStyle, buttonsStyle, cancelStyle, keepTabInside, titleStyle } from './dialogParts';

// Over the folder chooser, which may still be closing.
const aboveStyle: CSSProperties = { ...backdropStyle, zIndex: 1001 };
const nameStyle: CSSProperties = { ...titleStyle, overflowWrap: 'anywhere' };
const textStyle: CSSProperties = { margin: '8px 0 12px', fontSize: 13, color: '#4A4A4A' };
const allStyle: CSSProperties = { display: 'flex', alignItems: 'center', gap: 6, fontSize: 13, color: '#4A4A4A' };
const lowerButtons: CSSProperties = { ...buttonsStyle, marginTop: 16 };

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
      keepTabInside(e, 'input, button');
    }
  };
  return (
    <div style={aboveStyle} onMouseDown={(e) => e.target === e.currentTarget && answer(false)} onKeyDown={onKeyDown}>
      <div role="alertdialog" aria-modal="true" aria-labelledby={titleId} aria-describedby={detailId} style={boxStyle}>
        <h2 id={titleId} style={nameStyle}>
          {`«${name}» esiste già in «${folder}»`}
        </h2>
        <p id={detailId} style={textStyle}>
          Mantenere entrambi gli elementi (quello nuovo con un numero nel nome) o saltare questo?
        </p>
        <label style={allStyle}>
          <input type="checkbox" checked={all} onChange={(e) => setAll(e.target.checked)} />
          Applica a tutti
        </label>
        <div style={lowerButtons}>
          <button ref={first} type="button" style={cancelStyle} onClick={() => answer(false)}>
            Salta
          </button>
          <button type="button" style={actionStyle} onClick={() => answer(true)}>
            Mantieni entrambi
          </button>
        </div>
      </div>
    </div>
  );
}
