// Pure helpers turning service data into what the views show.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** Reads a byte count given as a number or as text with leading decimal digits. */
function toNumber(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string') return parseInt(value, 10);
  return NaN;
}

/**
 * "1.5 KB": the largest unit not above the value (B to TB; 1024 TB and more stay in TB), one
 * decimal rounded half up, full stop as decimal mark, ".0" dropped.
 */
export function formatSize(bytes: unknown): string {
  const value = toNumber(bytes);
  if (!value || !Number.isFinite(value)) return '0 B';
  let k = 0;
  while (k < UNITS.length - 1 && value >= 1024 ** (k + 1)) k += 1;
  // Math.round rounds a tie upwards: 1.25 becomes 1.3.
  const tenths = Math.round((value / 1024 ** k) * 10);
  return `${tenths / 10} ${UNITS[k]}`;
}

// Italian short month names, as it-IT writes them; built by hand so that the web view loads no
// locale data for dates (Intl's formatter pulls in ICU's calendar tables, about 2 MiB).
const MONTHS = ['gen', 'feb', 'mar', 'apr', 'mag', 'giu', 'lug', 'ago', 'set', 'ott', 'nov', 'dic'];
const twoDigits = (n: number) => String(n).padStart(2, '0');

/** "05 dic, 09:07" in the local time zone; "—" when the value is absent or unreadable. */
export function formatDate(value: unknown): string {
  if (typeof value !== 'string' && typeof value !== 'number') return '—';
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return '—';
  return `${twoDigits(date.getDate())} ${MONTHS[date.getMonth()]}, ${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
}

/** "12 gen 2027, 23:59": as `formatDate`, with the year, for days that may lie far ahead. */
export function formatDateWithYear(value: unknown): string {
  const short = formatDate(value);
  if (short === '—') return short;
  const [day, time] = short.split(', ');
  return `${day} ${new Date(value as string | number).getFullYear()}, ${time}`;
}

/** Fill colour of the quota bar: red above 90 %, amber above 70 %, otherwise the accent. */
export function quotaColor(percentage: number | null | undefined): string {
  const p = percentage ?? 0;
  if (p > 90) return '#f87171';
  if (p > 70) return '#fbbf24';
  return '#FCD34D';
}
