// Share links of one item: make one (with an expiry and a password, both optional), list them,
// revoke one. Every request goes out through `driveFetch`, so an expired session or a service that
// does not answer is noticed as for any other drive request; each call answers with what the
// dialog shows rather than throwing.
import { itemUrl, percentEncode, SERVICE_ORIGIN, textField, type DriveRequest } from './protocol';
import { driveFetch, type ReachCore } from './reach';

export interface ShareLink {
  id: string;
  url: string;
  /** ISO 8601, or null for a link that never expires. */
  expiresAt: string | null;
  hasPassword: boolean;
  createdAt: string;
}

/** What the dialog offers as an expiry: none, a number of days from now, or a day of the user's. */
export type ExpiryChoice = 'never' | '1' | '7' | '30' | 'date';

export const EXPIRY_CHOICES: ReadonlyArray<{ value: ExpiryChoice; label: string }> = [
  { value: 'never', label: 'Nessuna scadenza' },
  { value: '1', label: '1 giorno' },
  { value: '7', label: '7 giorni' },
  { value: '30', label: '30 giorni' },
  { value: 'date', label: 'Una data…' },
];

const DAY_MS = 24 * 60 * 60 * 1000;

/**
 * The expiry to send for a choice: null for none, an instant `n` days from `now`, or the end of the
 * chosen day (`YYYY-MM-DD`, the user's own time zone) so that a link "until the 12th" still opens
 * on the 12th. A day that is not a real date, or not after `now`, gives an error text instead.
 */
export function expiryOf(choice: ExpiryChoice, day: string, now: Date): { expiresAt: string | null } | { error: string } {
  if (choice === 'never') return { expiresAt: null };
  if (choice !== 'date') return { expiresAt: new Date(now.getTime() + Number(choice) * DAY_MS).toISOString() };
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!match) return { error: 'Scegli la data di scadenza' };
  const [year, month, date] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const end = new Date(year, month - 1, date, 23, 59, 59, 999);
  if (end.getFullYear() !== year || end.getMonth() !== month - 1 || end.getDate() !== date) {
    return { error: 'Data non valida' };
  }
  if (end.getTime() <= now.getTime()) return { error: 'La scadenza deve essere nel futuro' };
  return { expiresAt: end.toISOString() };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** One link as the service describes it, or null when a field the dialog needs is missing. */
export function readShare(value: unknown): ShareLink | null {
  if (!isRecord(value)) return null;
  const id = textField(value, 'id');
  const url = textField(value, 'url');
  if (id === '' || url === '') return null;
  const expiresAt = typeof value.expiresAt === 'string' && value.expiresAt !== '' ? value.expiresAt : null;
  return { id, url, expiresAt, hasPassword: value.hasPassword === true, createdAt: textField(value, 'createdAt') };
}

export function readShares(body: unknown): ShareLink[] {
  const shares = isRecord(body) ? body.shares : undefined;
  return Array.isArray(shares) ? shares.map(readShare).filter((s): s is ShareLink => s !== null) : [];
}

export const shareRequests = {
  list: (uid: string): DriveRequest => ({ url: `${itemUrl(uid)}/shares`, init: { method: 'GET' } }),
  create: (uid: string, expiresAt: string | null, password: string | null): DriveRequest => ({
    url: `${itemUrl(uid)}/shares`,
    init: {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ expiresAt, password }),
    },
  }),
  revoke: (id: string): DriveRequest => ({
    url: `${SERVICE_ORIGIN}/api/redar/shares/${percentEncode(id)}`,
    init: { method: 'DELETE' },
  }),
};

const UNREACHABLE = 'Servizio non raggiungibile';

/** The message for a refused share request, from the service's code where it gives one. */
function refusal(status: number, body: unknown, fallback: string): string {
  const code = textField(body, 'code');
  if (status === 404 || code === 'not_found') return "L'elemento non esiste più o è nel cestino";
  if (code === 'in_trash') return "L'elemento è nel cestino";
  if (status === 429) return 'Troppe richieste: riprova più tardi';
  return fallback;
}

async function bodyOf(response: Response): Promise<unknown> {
  try {
    return await response.json();
  } catch {
    return null;
  }
}

export type Answer<T> = { ok: true; value: T } | { ok: false; message: string };

export interface ShareOps {
  list(uid: string): Promise<Answer<ShareLink[]>>;
  create(uid: string, expiresAt: string | null, password: string | null): Promise<Answer<ShareLink>>;
  revoke(id: string): Promise<Answer<null>>;
}

export function createShareOps(core: ReachCore): ShareOps {
  /** `read` gives the answer's value, or undefined when the body is not what was asked for. */
  async function send<T>(
    request: DriveRequest,
    fallback: string,
    read: (body: unknown) => T | undefined,
  ): Promise<Answer<T>> {
    let response: Response;
    try {
      response = await driveFetch(core, core.get().token, request.url, request.init);
    } catch {
      return { ok: false, message: UNREACHABLE };
    }
    const body = response.status === 204 ? null : await bodyOf(response);
    if (!response.ok) return { ok: false, message: refusal(response.status, body, fallback) };
    const value = read(body);
    return value === undefined ? { ok: false, message: fallback } : { ok: true, value };
  }
  return {
    list: (uid) => send(shareRequests.list(uid), 'Impossibile leggere i link', (body) => readShares(body)),
    create: (uid, expiresAt, password) =>
      send(shareRequests.create(uid, expiresAt, password), 'Impossibile creare il link', (body) => readShare(body) ?? undefined),
    revoke: (id) => send(shareRequests.revoke(id), 'Impossibile revocare il link', () => null),
  };
}
