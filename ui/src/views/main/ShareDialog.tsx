// "Condividi": a modal dialog over the view for the share links of one item. It lists the item's
// links with their expiry, makes a new one (no expiry, 1, 7 or 30 days, or a day; a password if
// wanted), copies a link, revokes one. It holds the focus while open (Tab goes round its controls,
// Escape or "Chiudi" closes it) and says what happened in a live region.
import { useEffect, useId, useRef, useState, type CSSProperties } from 'react';
import { copyThroughHost } from '../../client/hostBridge';
import { EXPIRY_CHOICES, expiryOf, type ExpiryChoice, type ShareLink, type ShareOps } from '../../client/shares';
import { formatDateWithYear } from '../format';
import { actionStyle, backdropStyle, boxStyle, buttonsStyle, cancelStyle, dialogKeys, titleStyle } from './dialogParts';

const shareBox: CSSProperties = { ...boxStyle, width: 440, maxWidth: 'calc(100vw - 32px)', fontSize: 13 };
const heading: CSSProperties = { margin: '16px 0 8px', fontSize: 13, fontWeight: 600 };
const line: CSSProperties = { display: 'flex', gap: 8, alignItems: 'center', marginBottom: 8, flexWrap: 'wrap' };
const field: CSSProperties = { padding: '5px 8px', border: '1px solid #C9C8C3', borderRadius: 6, fontSize: 13 };
const note: CSSProperties = { color: '#4A4A4A', fontSize: 12, margin: '0 0 4px' };

function describeExpiry(link: ShareLink, now: number): string {
  const at = link.expiresAt === null ? NaN : Date.parse(link.expiresAt);
  if (link.expiresAt === null) return 'Senza scadenza';
  if (Number.isNaN(at)) return 'Con scadenza';
  return `${at <= now ? 'Scaduto il' : 'Scade il'} ${formatDateWithYear(at)}`;
}

/**
 * Puts `text` on the clipboard: the page's clipboard where the web view gives it, else the desktop's
 * through the host (inside the host), else a copy of the selected link field (which a click allows);
 * false when none is allowed.
 */
export async function copyText(text: string, input: HTMLInputElement | undefined): Promise<boolean> {
  try {
    if (navigator.clipboard) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // refused: try the host, then the selection
  }
  if (await copyThroughHost(text)) return true;
  input?.select();
  try {
    return !!input && document.execCommand('copy');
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
  const id = useId();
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
      setLinks(answer.ok ? answer.value : []);
      if (!answer.ok) setError(answer.message);
    });
    return () => {
      live = false;
    };
  }, [shares, uid]);

  const close = () => onClose(changed.current);
  const copy = async (link: ShareLink, made: string) => {
    const copied = await copyText(link.url, linkFields.current.get(link.id));
    setSaid(copied ? `${made}copiato negli appunti` : made ? 'Link creato' : 'Copia non riuscita: seleziona il link e premi Ctrl+C');
  };

  const create = async () => {
    const expiry = expiryOf(choice, day, new Date());
    if ('error' in expiry) return setError(expiry.error);
    setBusy(true);
    setError('');
    const answer = await shares.create(uid, expiry.expiresAt, password === '' ? null : password);
    setBusy(false);
    if (!answer.ok) return setError(answer.message); // the choices and the password stay for another try
    changed.current = true;
    setPassword('');
    setLinks((before) => [...(before ?? []), answer.value]); // oldest first, as the service lists them
    await copy(answer.value, 'Link creato e ');
  };

  const revoke = async (link: ShareLink) => {
    setError('');
    const answer = await shares.revoke(link.id);
    if (!answer.ok) return setError(answer.message);
    changed.current = true;
    setLinks((before) => (before ?? []).filter((l) => l.id !== link.id));
    setSaid('Link revocato');
    firstField.current?.focus(); // the revoked link's buttons are gone
  };

  return (
    <div
      style={backdropStyle}
      onMouseDown={(e) => e.target === e.currentTarget && close()}
      onKeyDown={(e) => dialogKeys(close, 'button:not(:disabled), input, select')(e)}
    >
      <div role="dialog" aria-modal="true" aria-labelledby={id} style={shareBox}>
        <h2 id={id} style={{ ...titleStyle, overflow: 'hidden', textOverflow: 'ellipsis' }} title={itemName}>
          Condividi {itemName}
        </h2>
        <h3 style={heading}>Nuovo link</h3>
        <div style={line}>
          <label htmlFor={`${id}e`}>Scadenza</label>
          <select
            id={`${id}e`}
            ref={firstField}
            style={field}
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
              <label htmlFor={`${id}d`}>Data di scadenza</label>
              <input id={`${id}d`} type="date" style={field} value={day} onChange={(e) => setDay(e.target.value)} />
            </>
          ) : null}
        </div>
        <div style={line}>
          <label htmlFor={`${id}p`}>Password (facoltativa)</label>
          <input
            id={`${id}p`}
            type="password"
            autoComplete="new-password"
            style={field}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
          <button type="button" style={actionStyle} disabled={busy} onClick={() => void create()}>
            Crea link
          </button>
        </div>
        <h3 style={heading}>Link attivi</h3>
        {links === null || links.length === 0 ? (
          <p style={note}>{links === null ? 'Caricamento…' : 'Nessun link'}</p>
        ) : (
          <ul style={{ listStyle: 'none', margin: 0, padding: 0 }}>
            {links.map((link) => {
              const about = `${id}-${link.id}`;
              return (
                <li key={link.id}>
                  <p id={about} style={note}>
                    {describeExpiry(link, openedAt)}
                    {link.hasPassword ? ' · protetto da password' : ''}
                  </p>
                  <div style={line}>
                    <input
                      ref={(el) => void (el ? linkFields.current.set(link.id, el) : linkFields.current.delete(link.id))}
                      aria-label="Link"
                      aria-describedby={about}
                      readOnly
                      style={{ ...field, flex: '1 1 220px', minWidth: 0 }}
                      value={link.url}
                      onFocus={(e) => e.target.select()}
                    />
                    <button type="button" style={cancelStyle} aria-describedby={about} onClick={() => void copy(link, '')}>
                      Copia
                    </button>
                    <button type="button" style={cancelStyle} aria-describedby={about} onClick={() => void revoke(link)}>
                      Revoca
                    </button>
                  </div>
                </li>
              );
            })}
          </ul>
        )}
        {error !== '' ? (
          <p role="alert" style={{ color: '#b91c1c', margin: '8px 0 0' }}>
            {error}
          </p>
        ) : null}
        <p role="status" style={note}>
          {said}
        </p>
        <div style={{ ...buttonsStyle, marginTop: 12 }}>
          <button type="button" style={cancelStyle} onClick={close}>
            Chiudi
          </button>
        </div>
      </div>
    </div>
  );
}
