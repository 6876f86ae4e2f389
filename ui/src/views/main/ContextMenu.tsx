// The app's own context menu (the ARIA menu pattern): a list of actions at the pointer, or under
// the focused row when opened by the keyboard. Its first item takes the focus; the arrows, Home
// and End move it, Enter or Space runs the item, Escape or Tab closes the menu, as does a press
// anywhere outside it. The focus then goes back where it was, before the item runs.
import { useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent } from 'react';
import { plainButton } from '../styles';

export interface MenuEntry {
  label: string;
  run(): void;
  /** For an on/off item: whether it is on (drawn and announced as a checked item). */
  checked?: boolean;
}

const backdropStyle: CSSProperties = { position: 'fixed', inset: 0, zIndex: 1000 };
const menuStyle: CSSProperties = {
  position: 'fixed',
  minWidth: 180,
  padding: 4,
  margin: 0,
  background: '#fff',
  border: '1px solid #E2E1DD',
  borderRadius: 8,
  boxShadow: '0 8px 24px rgba(0,0,0,0.12)',
  display: 'flex',
  flexDirection: 'column',
};
const itemStyle: CSSProperties = {
  ...plainButton,
  textAlign: 'left',
  padding: '6px 10px',
  borderRadius: 6,
  fontSize: 13,
  color: '#1a1a1a',
};

interface Props {
  /** The menu's name for screen readers. */
  label: string;
  entries: MenuEntry[];
  x: number;
  y: number;
  /** Closes the menu; the focus goes back where it was. */
  onClose(): void;
}

export function ContextMenu({ label, entries, x, y, onClose }: Props) {
  const menu = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: x, top: y });
  // Kept inside the window: moved left or up by what would stick out.
  useLayoutEffect(() => {
    const box = menu.current;
    if (!box) return;
    const { width, height } = box.getBoundingClientRect();
    setPlace({
      left: Math.max(0, Math.min(x, window.innerWidth - width - 4)),
      top: Math.max(0, Math.min(y, window.innerHeight - height - 4)),
    });
    box.querySelector<HTMLElement>('[role^=menuitem]')?.focus();
  }, [x, y]);

  const items = () => [...(menu.current?.querySelectorAll<HTMLElement>('[role^=menuitem]') ?? [])];
  const onKeyDown = (e: KeyboardEvent) => {
    e.stopPropagation();
    const all = items();
    const at = all.indexOf(document.activeElement as HTMLElement);
    const moves: Record<string, number> = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: all.length - 1 };
    if (e.key in moves) {
      e.preventDefault();
      all[(moves[e.key] + all.length) % all.length]?.focus();
    } else if (e.key === 'Escape' || e.key === 'Tab') {
      e.preventDefault();
      onClose();
    }
  };
  return (
    <div
      style={backdropStyle}
      onMouseDown={(e) => e.target === e.currentTarget && onClose()}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div ref={menu} role="menu" aria-label={label} style={{ ...menuStyle, ...place }} onKeyDown={onKeyDown}>
        {entries.map((entry) => (
          <button
            key={entry.label}
            type="button"
            role={entry.checked === undefined ? 'menuitem' : 'menuitemcheckbox'}
            aria-checked={entry.checked}
            tabIndex={-1}
            style={itemStyle}
            onClick={() => {
              onClose();
              entry.run();
            }}
          >
            {entry.label}
          </button>
        ))}
      </div>
    </div>
  );
}
