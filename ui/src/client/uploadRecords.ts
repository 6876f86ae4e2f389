// The resumable uploads not yet finished, kept in the page's local storage so that an app closed in
// the middle of one can offer, at its next start, to go on with it. A record names the upload on
// the service (its tus address) and the file it was sending by name, size and modification time:
// a page cannot keep a handle on a file across a restart, so the user picks the file again and the
// app goes on only when the picked one is the same.

export const UPLOADS_KEY = 'nuvora_uploads';

export interface ResumeRecord {
  /** The upload's address on the service (its tus Location). */
  url: string;
  name: string;
  size: number;
  /** The file's modification time, in milliseconds since the epoch. */
  lastModified: number;
}

/** The part of a File that says whether it is the file a record was made for. */
export type FileIdentity = Pick<File, 'name' | 'size' | 'lastModified'>;

function isRecord(value: unknown): value is ResumeRecord {
  if (typeof value !== 'object' || value === null) return false;
  const { url, name, size, lastModified } = value as Record<string, unknown>;
  return (
    typeof url === 'string' &&
    url !== '' &&
    typeof name === 'string' &&
    Number.isSafeInteger(size) &&
    (size as number) >= 0 &&
    Number.isFinite(lastModified)
  );
}

/** The records in a stored text; anything malformed (or no text at all) gives none of its entries. */
export function parseRecords(text: string | null): ResumeRecord[] {
  if (text === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.filter(isRecord).map(({ url, name, size, lastModified }) => ({ url, name, size, lastModified }));
}

/** The list with `record` in it, replacing one of the same address. */
export function withRecord(list: ResumeRecord[], record: ResumeRecord): ResumeRecord[] {
  return [...list.filter((r) => r.url !== record.url), record];
}

export function withoutRecord(list: ResumeRecord[], url: string): ResumeRecord[] {
  return list.filter((r) => r.url !== url);
}

/** Whether `file` is the one `record` was sending: the same name, size and modification time. */
export function sameFile(record: ResumeRecord, file: FileIdentity): boolean {
  return record.name === file.name && record.size === file.size && record.lastModified === file.lastModified;
}

/** The record a picked file resumes, if any of `list` was made for it. */
export function recordFor(list: ResumeRecord[], file: FileIdentity): ResumeRecord | undefined {
  return list.find((r) => sameFile(r, file));
}

/** The records kept in the page's storage; a storage that cannot be read holds none. */
export function loadRecords(): ResumeRecord[] {
  try {
    return parseRecords(localStorage.getItem(UPLOADS_KEY));
  } catch {
    return [];
  }
}

/** Replaces the kept records by what `change` makes of them (read afresh: another run may have changed them). */
export function changeRecords(change: (list: ResumeRecord[]) => ResumeRecord[]): ResumeRecord[] {
  const next = change(loadRecords());
  try {
    if (next.length === 0) localStorage.removeItem(UPLOADS_KEY);
    else localStorage.setItem(UPLOADS_KEY, JSON.stringify(next));
  } catch {
    // a full or refused storage: the upload goes on, it only cannot be offered after a restart
  }
  return next;
}
