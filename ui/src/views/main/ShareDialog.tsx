// "Condividi": a modal dialog over the view for the share links of one item. It lists the item's
// links with their expiry, makes a new one (no expiry, 1, 7 or 30 days, or a day; a password if
// wanted), copies a link, revokes one. It holds the focus while open (Tab goes round its controls,
// Escape or "Chiudi" closes it) and says what happened in a live region.
import { useEffect, useId, useRef, useState, type CSSProperties, type KeyboardEvent } from 'react';
import { EXPIRY_CHOICES, expiryOf, type ExpiryChoice, type ShareLink, type ShareOps } from '../../client/shares';
import { formatDateWithYear } from '../format';
import { plainButton } from '../styles';

const backdropStyle: CSSProperties = {
  position: 'fixed',
  inset: 0,
  background: 'rgba(0,0,0,0.25)',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  zIndex: 1000,
};
const boxStyle: CSSProperties = {
  background: '#fff',
  borderRadius: 10,
  padding: 20,
  width: 440,
  maxWidth: 'calc(100vw - 32px)',
  maxHeight: 'calc(100vh - 32px)',
  overflowY: 'auto',
  boxShadow: '0 8px 24px rgba(0,0,0,0.15)',
  fontSize: 13,
  color: '#1a1a1a',
};
const titleStyle: CSSProperties = {
  margin: '0 0 12px',
  fontSize: 15,
  fontWeight: 600,
  overflow: 'hidden',
  textOverflow: 'ellipsis',
  whiteSpace: 'nowrap',
};
const sectionTitle: CSSProperties = { margin: '16px 0 8px', fontSize: 13, fontWeight: 600 };
const rowStyle: CSSProperties = { display: 'flex', gap: 8, alignItems: 'center', marginBottom: 8, flexWrap: 'wrap' };
const fieldStyle: CSSProperties = { padding: '5px 8px', border: '1px solid #C9C8C3', borderRadius: 6, fontSize: 13 };
const buttonStyle: CSSProperties = { ...plainButton, padding: '6px 12px', borderRadius: 8, fontSize: 13 };
const quietButton: CSSProperties = { ...buttonStyle, border: '1px solid #C9C8C3', color: '#333' };
const mainButton: CSSProperties = { ...buttonStyle, background: '#1d4ed8', color: '#fff' };
const linkStyle: CSSProperties = { ...fieldStyle, flex: '1 1 220px', minWidth: 0, color: '#333' };
const listStyle: CSSProperties = { listStyle: 'none', margin: 0, padding: 0 };
const metaStyle: CSSProperties = { color: '#4A4A4A', fontSize: 12, margin: '0 0 4px' };
const errorStyle: CSSProperties = { color: '#b91c1c', margin: '8px 0 0' };

function describeExpiry(link: ShareLink, now: number): string {
  if (link.expiresAt === null) return 'Senza scadenza';
  const at = new Date(link.expiresAt);
  if (Number.isNaN(at.getTime())) return 'Con scadenza';
  return `${at.getTime() <= now ? 'Scaduto il' : 'Scade il'} ${formatDateWithYear(link.expiresAt)}`;
}

/**
 * Puts `text` on the clipboard: the page's clipboard where the web view gives it, else a copy of
 * the selected link field (which a click allows); false when neither is allowed.
 */
async function copyText(text: string, field: HTMLInputElement | null): Promise<boolean> {
  try {
    if (navigator.clipboard) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // refused: try the selection below
  }
  if (!field) return false;
  field.focus();
  field.select();
  try {
    return document.execCommand('copy');
  } catch {
    return false;
  }
}

interface Props {
  itemName: string;
  uid: string;
  shares: ShareOps;
  /** Closes the dialog; `changed` when a link was made or revoked (the listing's marker follows). */
  onClose(changed: boolean): void;
}

export function ShareDialog({ itemName, uid, shares, onClose }: Props) {
  const titleId = useId();
  const expiryId = useId();
  const dayId = useId();
  const passwordId = useId();
  const box = useRef<HTMLDivElement>(null);
  const firstField = useRef<HTMLSelectElement>(null);
  const linkFields = useRef(new Map<string, HTMLInputElement>());
  const [links, setLinks] = useState<ShareLink[] | null>(null);
  const [choice, setChoice] = useState<ExpiryChoice>('never');
  const [day, setDay] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [said, setSaid] = useState('');
  const changed = useRef(false);
  const [openedAt] = useState(() => Date.now()); // what has expired is told as of the dialog's opening

  useEffect(() => {
    firstField.current?.focus();
    let live = true;
    void shares.list(uid).then((answer) => {
      if (!live) return;
      if (answer.ok) setLinks(answer.value);
      else {
        setLinks([]);
        setError(answer.message);
      }
    });
    return () => {
      live = false;
    };
  }, [shares, uid]);

  const close = () => onClose(changed.current);

  const create = async () => {
    const expiry = expiryOf(choice, day, new Date());
    if ('error' in expiry) {
      setError(expiry.error);
      return;
    }
    setBusy(true);
    setError('');
    const answer = await shares.create(uid, expiry.expiresAt, password === '' ? null : password);
    setBusy(false);
    if (!answer.ok) {
      setError(answer.message); // the choices and the password stay for another try
      return;
    }
    changed.current = true;
    setPassword('');
    setLinks((before) => [...(before ?? []), answer.value]); // oldest first, as the service lists them
    const copied = await copyText(answer.value.url, linkFields.current.get(answer.value.id) ?? null);
    setSaid(copied ? 'Link creato e copiato negli appunti' : 'Link creato');
  };

  const copy = async (link: ShareLink) => {
    const copied = await copyText(link.url, linkFields.current.get(link.id) ?? null);
    setSaid(copied ? 'Link copiato negli appunti' : 'Copia non riuscita: seleziona il link e premi Ctrl+C');
  };

  const revoke = async (link: ShareLink) => {
    setError('');
    const answer = await shares.revoke(link.id);
    if (!answer.ok) {
      setError(answer.message);
      return;
    }
    changed.current = true;
    setLinks((before) => (before ?? []).filter((l) => l.id !== link.id));
    setSaid('Link revocato');
    firstField.current?.focus(); // the revoked link's buttons are gone
  };

  const onKeyDown = (e: KeyboardEvent) => {
    e.stopPropagation(); // the view's own keys stay out while the dialog is open
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
    } else if (e.key === 'Tab' && box.current) {
      const stops = Array.from(
        box.current.querySelectorAll<HTMLElement>('button, input, select, [tabindex]:not([tabindex="-1"])'),
      ).filter((el) => !el.hasAttribute('disabled'));
      if (stops.length === 0) return;
      const at = stops.indexOf(document.activeElement as HTMLElement);
      const next = e.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : at === stops.length - 1 ? 0 : at + 1;
      e.preventDefault();
      stops[next].focus();
    }
  };

  return (
    <div style={backdropStyle} onMouseDown={(e) => e.target === e.currentTarget && close()} onKeyDown={onKeyDown}>
      <div ref={box} role="dialog" aria-modal="true" aria-labelledby={titleId} style={boxStyle}>
        <h2 id={titleId} style={titleStyle} title={itemName}>
          Condividi {itemName}
        </h2>
        <h3 style={sectionTitle}>Nuovo link</h3>
        <div style={rowStyle}>
          <label htmlFor={expiryId}>Scadenza</label>
          <select
            id={expiryId}
            ref={firstField}
            style={fieldStyle}
            value={choice}
            onChange={(e) => setChoice(e.target.value as ExpiryChoice)}
          >
            {EXPIRY_CHOICES.map((c) => (
              <option key={c.value} value={c.value}>
                {c.label}
              </option>
            ))}
          </select>
          {choice === 'date' ? (
            <>
              <label htmlFor={dayId}>Data di scadenza</label>
              <input id={dayId} type="date" style={fieldStyle} value={day} onChange={(e) => setDay(e.target.value)} />
            </>
          ) : null}
        </div>
        <div style={rowStyle}>
          <label htmlFor={passwordId}>Password (facoltativa)</label>
          <input
            id={passwordId}
            type="password"
            autoComplete="new-password"
            style={fieldStyle}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </div>
        <div style={rowStyle}>
          <button type="button" style={mainButton} disabled={busy} onClick={() => void create()}>
            Crea link
          </button>
        </div>
        <h3 style={sectionTitle}>Link attivi</h3>
        {links === null ? (
          <p style={metaStyle}>Caricamento…</p>
        ) : links.length === 0 ? (
          <p style={metaStyle}>Nessun link</p>
        ) : (
          <ul style={listStyle}>
            {links.map((link) => (
              <li key={link.id}>
                <p id={`${titleId}-${link.id}`} style={metaStyle}>
                  {describeExpiry(link, openedAt)}
                  {link.hasPassword ? ' · protetto da password' : ''}
                </p>
                <div style={rowStyle}>
                  <input
                    ref={(el) => {
                      if (el) linkFields.current.set(link.id, el);
                      else linkFields.current.delete(link.id);
                    }}
                    aria-label="Link"
                    aria-describedby={`${titleId}-${link.id}`}
                    readOnly
                    style={linkStyle}
                    value={link.url}
                    onFocus={(e) => e.target.select()}
                  />
                  <button
                    type="button"
                    style={quietButton}
                    aria-describedby={`${titleId}-${link.id}`}
                    onClick={() => void copy(link)}
                  >
                    Copia
                  </button>
                  <button
                    type="button"
                    style={quietButton}
                    aria-describedby={`${titleId}-${link.id}`}
                    onClick={() => void revoke(link)}
                  >
                    Revoca
                  </button>
                </div>
              </li>
            ))}
          </ul>
        )}
        {error !== '' ? (
          <p role="alert" style={errorStyle}>
            {error}
          </p>
        ) : null}
        <p role="status" style={metaStyle}>
          {said}
        </p>
        <div style={{ ...rowStyle, justifyContent: 'flex-end', marginTop: 12, marginBottom: 0 }}>
          <button type="button" style={quietButton} onClick={close}>
            Chiudi
          </button>
        </div>
      </div>
    </div>
  );
}
