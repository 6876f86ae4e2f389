// What the app's modal dialogs share: the backdrop over the whole view, the box, its title, its row
// of buttons (a plain one and the action's), and Tab kept going round the dialog's own stops.
import type { CSSProperties, KeyboardEvent } from 'react';
import { plainButton } from '../styles';

export const backdropStyle: CSSProperties = {
  position: 'fixed',
  inset: 0,
  background: 'rgba(0,0,0,0.25)',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  zIndex: 1000,
};
export const boxStyle: CSSProperties = {
  background: '#fff',
  borderRadius: 10,
  padding: 20,
  maxWidth: 360,
  boxShadow: '0 8px 24px rgba(0,0,0,0.15)',
};
export const titleStyle: CSSProperties = { margin: 0, fontSize: 15, fontWeight: 600, color: '#1a1a1a' };
export const buttonsStyle: CSSProperties = { display: 'flex', justifyContent: 'flex-end', gap: 8 };
const buttonStyle: CSSProperties = { ...plainButton, padding: '6px 14px', borderRadius: 8, fontSize: 13 };
export const cancelStyle: CSSProperties = { ...buttonStyle, border: '1px solid #E2E1DD', color: '#4A4A4A' };
export const actionStyle: CSSProperties = { ...buttonStyle, background: '#FCD34D', color: '#1a1a2e', fontWeight: 600 };

/**
 * The keys of a modal dialog that closes without an answer: the view's own keys stay out, Escape
 * closes it, Tab and Shift+Tab go round the elements that `stops` selects.
 */
export function dialogKeys(onClose: () => void, stops: string) {
  return (e: KeyboardEvent) => {
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      onClose();
    } else if (e.key === 'Tab') {
      keepTabInside(e, stops);
    }
  };
}

/** Tab and Shift+Tab go round the dialog's elements that `stops` selects, from the focused one. */
export function keepTabInside(e: KeyboardEvent, stops: string): void {
  const all = [...e.currentTarget.querySelectorAll<HTMLElement>(stops)];
  const from = all.indexOf(document.activeElement as HTMLElement);
  e.preventDefault();
  all[(from + (e.shiftKey ? -1 : 1) + all.length) % all.length]?.focus();
}
