// The whole state of the document: the session and the file browser. It lives in one store held by
// the root component; every change goes through `update`, which also decides when to list again.
import type { BreadcrumbEntry, RedarItem, StorageUsage } from './protocol';
import type { ResumeRecord } from './uploadRecords';
import type { SyncStatus } from './sync';

export const TOKEN_KEY = 'nuvora_token';

export interface SessionState {
  view: 'login' | 'main';
  token: string;
  email: string;
  password: string;
  loginError: string;
  loginBusy: boolean;
}

/** A name being edited in place: the item, the text typed so far, and the last refusal's message. */
export interface RenameState {
  uid: string;
  text: string;
  error: string;
}

export interface BrowserState {
  currentFolder: string | null;
  searchText: string;
  trashMode: boolean;
  items: RedarItem[];
  breadcrumb: BreadcrumbEntry[];
  storage: StorageUsage | null;
  loading: boolean;
  newFolderOpen: boolean;
  newFolderName: string;
  uploading: boolean;
  uploadProgress: string;
  /** Bytes of the current upload request's body sent so far, and its total (the file's size until the first report). */
  uploadSent: number;
  uploadTotal: number;
  /** Resumable uploads left unfinished when the app was last closed, offered to go on with. */
  resumeOffer: ResumeRecord[];
  /** A short message about a change that failed; empty when none is shown. */
  notice: string;
  /** The item the message's "Annulla" takes back out of the trash; null when it offers none. */
  undoUid: string | null;
  dragOver: boolean;
  syncing: boolean;
  /** The desktop's sync service as the host last told; null outside the host or before it told. */
  sync: SyncStatus | null;
  /** The row whose name is being edited, if any. */
  rename: RenameState | null;
  /** Set while the last drive request got no answer; cleared by the next answer. */
  unreachable: boolean;
}

export type AppState = SessionState & BrowserState;

export function initialState(storedToken: string | null): AppState {
  return {
    view: 'login',
    token: storedToken ?? '',
    email: '',
    password: '',
    loginError: '',
    loginBusy: false,
    currentFolder: null,
    searchText: '',
    trashMode: false,
    items: [],
    breadcrumb: [],
    storage: null,
    loading: false,
    newFolderOpen: false,
    newFolderName: '',
    uploading: false,
    uploadProgress: '',
    uploadSent: 0,
    uploadTotal: 0,
    resumeOffer: [],
    notice: '',
    undoUid: null,
    dragOver: false,
    syncing: false,
    sync: null,
    rename: null,
    unreachable: false,
  };
}

/** A minimal observable holder: `set` replaces the state only when a value really changes. */
export interface Store {
  get(): AppState;
  set(patch: Partial<AppState>): void;
  subscribe(listener: () => void): () => void;
}

export function createStore(initial: AppState): Store {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(patch) {
      const changed = (Object.keys(patch) as (keyof AppState)[]).some((k) => !Object.is(state[k], patch[k]));
      if (!changed) return;
      state = { ...state, ...patch };
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
