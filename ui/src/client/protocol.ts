// The drive service's records and every request the client sends to it. Request builders are pure:
// they return the URL and fetch options, and the session / browser modules send them.

export interface ItemCounts {
  shares?: number;
  children?: number;
}

export interface RedarItem {
  uid: string;
  name: string;
  type: string; // 'folder' or 'file'
  mimeType?: string | null;
  size?: number | string;
  updatedAt?: string | number | null;
  isFavorite?: boolean;
  _count?: ItemCounts;
  /** The change count the service gives the item; sent back in `If-Match` with a change. */
  version?: number;
  /** In search and trash listings only: the folders from the root to the item's, joined by " / ". */
  location?: string;
}

export interface BreadcrumbEntry {
  uid: string;
  name: string;
}

export interface StorageUsage {
  used: number | string;
  limit: number | string;
  percentage?: number | null;
}

export interface ListingResponse {
  files?: RedarItem[] | null;
  breadcrumb?: BreadcrumbEntry[] | null;
  storage?: StorageUsage | null;
}

/** What the browser keeps of a successful listing. */
export interface Listing {
  items: RedarItem[];
  breadcrumb: BreadcrumbEntry[];
  storage: StorageUsage | null;
}

/** The three inputs that decide which listing is asked for. */
export interface ListingQuery {
  trashMode: boolean;
  searchText: string;
  currentFolder: string | null;
}

export interface DriveRequest {
  url: string;
  init: RequestInit;
}

export const SERVICE_ORIGIN = __REDAR_SERVICE_ORIGIN__;
export const LOGIN_URL = `${SERVICE_ORIGIN}/api/auth/login`;
export const FILES_URL = `${SERVICE_ORIGIN}/api/redar/files`;

const UNRESERVED = /[A-Za-z0-9\-_.!~*'()]/;
const utf8 = new TextEncoder();

/**
 * Percent-encodes text as UTF-8, keeping only letters, digits and - _ . ! ~ * ' ( ).
 * A space becomes %20. Unlike encodeURIComponent it never throws: a lone surrogate is sent as
 * the UTF-8 of U+FFFD.
 */
export function percentEncode(text: string): string {
  let out = '';
  for (const byte of utf8.encode(text)) {
    const ch = String.fromCharCode(byte);
    out += byte < 0x80 && UNRESERVED.test(ch) ? ch : `%${byte.toString(16).toUpperCase().padStart(2, '0')}`;
  }
  return out;
}

export function itemUrl(uid: string): string {
  return `${FILES_URL}/${percentEncode(uid)}`;
}

/** drive base + /files? + at most one parameter: trash first, then search, then folder. */
export function listingUrl({ trashMode, searchText, currentFolder }: ListingQuery): string {
  const base = `${FILES_URL}?`;
  if (trashMode) return `${base}deleted=true`;
  if (searchText !== '') return `${base}search=${percentEncode(searchText)}`;
  if (currentFolder) return `${base}parentId=${percentEncode(currentFolder)}`;
  return base;
}

const JSON_HEADERS = { 'Content-Type': 'application/json' };

function jsonRequest(url: string, method: string, body: unknown): DriveRequest {
  return { url, init: { method, headers: { ...JSON_HEADERS }, body: JSON.stringify(body) } };
}

export const requests = {
  signIn: (email: string, password: string) => jsonRequest(LOGIN_URL, 'POST', { email, password }),
  probe: (): DriveRequest => ({ url: FILES_URL, init: { method: 'GET' } }),
  listing: (query: ListingQuery): DriveRequest => ({ url: listingUrl(query), init: { method: 'GET' } }),
  createFolder: (name: string, parentId: string | null) =>
    jsonRequest(FILES_URL, 'POST', { name, parentId }),
  upload(file: File, parentId: string | null): DriveRequest {
    const form = new FormData();
    form.append('file', file, file.name);
    if (parentId) form.append('parentId', parentId);
    return { url: FILES_URL, init: { method: 'POST', body: form } };
  },
  item: (uid: string): DriveRequest => ({ url: itemUrl(uid), init: { method: 'GET' } }),
  setFavorite: (uid: string, isFavorite: boolean) => jsonRequest(itemUrl(uid), 'PUT', { isFavorite }),
  setDeleted: (uid: string, isDeleted: boolean) => jsonRequest(itemUrl(uid), 'PUT', { isDeleted }),
  deletePermanently: (uid: string): DriveRequest => ({ url: itemUrl(uid), init: { method: 'DELETE' } }),
  /** A new name, applied only to the version given (when known), else refused with 412. */
  rename(uid: string, name: string, version: number | undefined): DriveRequest {
    const request = jsonRequest(itemUrl(uid), 'PUT', { name });
    if (version !== undefined) request.init.headers = { ...JSON_HEADERS, 'If-Match': `"${version}"` };
    return request;
  },
};

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Reads a listing body; absent or null parts become an empty list or no figures. */
export function readListing(body: unknown): Listing {
  const record = isRecord(body) ? body : {};
  const { files, breadcrumb, storage } = record;
  return {
    items: Array.isArray(files) ? files.filter(isRecord).map((f) => f as unknown as RedarItem) : [],
    breadcrumb: Array.isArray(breadcrumb)
      ? breadcrumb.filter(isRecord).map((b) => b as unknown as BreadcrumbEntry)
      : [],
    storage: isRecord(storage) ? (storage as unknown as StorageUsage) : null,
  };
}

/** The one text field read from a response body, or '' when it is missing, empty or not text. */
export function textField(body: unknown, key: string): string {
  const value = isRecord(body) ? body[key] : undefined;
  return typeof value === 'string' ? value : '';
}
