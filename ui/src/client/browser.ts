// File browser operations. Each sends its request(s) with the token and folder taken when the user
// started it, then closes with a listing of whatever place is current when it ends. A change that
// the service refuses, or that gets no answer, also shows a short message (notices.ts); a move to
// the trash that the service accepts shows one with "Annulla", which takes the item back out.
// Uploads are runs of their own (uploadRun.ts).
import { changeNotice, createNotifier, downloadNotice, NOTICES, RENAME_FAILED, RENAME_REFUSALS } from './notices';
import { requests, type DriveRequest, type RedarItem } from './protocol';
import { driveFetch } from './reach';
import type { AppState } from './state';
import { loadRecords } from './uploadRecords';
import { createUploads, type UploadOps } from './uploadRun';
import type { DropContent, EntryLike } from './uploadTree';

export interface BrowserCore {
  get(): AppState;
  update(patch: Partial<AppState>): void;
  loadListing(): Promise<void>;
}

/** The part of a dropped item the browser needs: its file, and its entry when the platform gives one. */
export interface DroppedItem {
  kind: string;
  getAsFile(): File | null;
  webkitGetAsEntry?(): EntryLike | null;
}

/** The part of a drop event the browser needs. */
export interface DropLike {
  preventDefault(): void;
  dataTransfer?: { files?: ArrayLike<File> | null; items?: ArrayLike<DroppedItem> | null } | null;
}

/**
 * What a drop holds, taken while the event lasts (its items are gone after): the dropped files,
 * and the entries of dropped folders (a folder arrives as a file-kind item whose entry is a
 * directory), to walk afterwards. Without the items' entries every file is taken.
 */
export function droppedContent(transfer: DropLike['dataTransfer']): DropContent {
  const items = Array.from(transfer?.items ?? []).filter((item) => item.kind === 'file');
  if (items.length === 0 || items.some((item) => typeof item.webkitGetAsEntry !== 'function')) {
    return { files: Array.from(transfer?.files ?? []), entries: [] };
  }
  const content: DropContent = { files: [], entries: [] };
  for (const item of items) {
    const file = item.getAsFile();
    const entry = item.webkitGetAsEntry!();
    if (entry?.isDirectory) content.entries.push(entry);
    else if (file) content.files.push(file);
  }
  return content;
}

export interface BrowserOps extends UploadOps {
  loadListing(): Promise<void>;
  openFolder(uid?: string | null): void;
  setSearchText(text: string): void;
  toggleTrash(): void;
  setNewFolderOpen(open: boolean): void;
  setNewFolderName(name: string): void;
  createFolder(): Promise<void>;
  downloadItem(uid: string): Promise<void>;
  toggleFavorite(uid: string, isFavorite: boolean | undefined): Promise<void>;
  moveToTrash(uid: string): Promise<void>;
  restoreItem(uid: string): Promise<void>;
  deleteItem(uid: string): Promise<void>;
  /** Opens the in-place name field of item `uid` with its current name. */
  startRename(uid: string): void;
  setRenameText(text: string): void;
  cancelRename(): void;
  /**
   * Sends the typed name; accepted, the field closes and the listing follows; refused, the field
   * stays with its text and says why.
   */
  commitRename(): Promise<void>;
  /** Takes the item of the message's "Annulla" back out of the trash and clears the message. */
  undoTrash(): Promise<void>;
  dragOver(): void;
  dragLeave(): void;
  handleDrop(event: DropLike): void;
}

export function createBrowser({ get, update, loadListing }: BrowserCore): BrowserOps {
  /** Sends with the token held now; a rejected request rejects. */
  const send = ({ url, init }: DriveRequest) => driveFetch({ get, update }, get().token, url, init);

  /** Whether the session ended (signed out, or a 401 ended it) while a request was under way. */
  const sessionEnded = () => get().view !== 'main';

  /** The listing that closes an operation: none once the user has signed out. */
  function closingListing(): void {
    if (get().view === 'main') void loadListing();
  }

  const notify = createNotifier(get, update);

  /**
   * One request, then the closing listing whatever its status; a refusal (400 or above) also shows
   * a message, an acceptance the message `done` (if any). A rejection shows that the service cannot
   * be reached and ends it.
   */
  async function change(request: DriveRequest, done?: () => void): Promise<void> {
    let response: Response;
    try {
      response = await send(request);
    } catch {
      notify(NOTICES.unreachable);
      return;
    }
    if (sessionEnded()) return;
    const refusal = changeNotice(response.status);
    if (refusal === null) done?.();
    else notify(refusal);
    closingListing();
  }

  async function createFolder(): Promise<void> {
    const { newFolderName, currentFolder } = get();
    if (newFolderName.trim() === '') return;
    let response: Response;
    try {
      response = await send(requests.createFolder(newFolderName, currentFolder));
    } catch {
      notify(NOTICES.unreachable);
      return; // the bar stays open with its text
    }
    if (sessionEnded()) return;
    notify(changeNotice(response.status));
    update({ newFolderName: '', newFolderOpen: false });
    closingListing();
  }

  const uploads = createUploads({ get, update, notify, closingListing });
  update({ resumeOffer: loadRecords() });

  /** Asks for the file's link and opens it; a failure says why in a message. */
  async function downloadItem(uid: string): Promise<void> {
    let response: Response;
    try {
      response = await send(requests.item(uid));
    } catch {
      notify(NOTICES.unreachable);
      return;
    }
    if (sessionEnded()) return;
    if (!response.ok) {
      notify(downloadNotice(response.status));
      return;
    }
    let link: unknown;
    try {
      const body: unknown = await response.json();
      link = typeof body === 'object' && body !== null ? (body as { downloadUrl?: unknown }).downloadUrl : undefined;
    } catch {
      link = undefined;
    }
    if (typeof link === 'string' && link !== '') window.open(link);
    else notify(NOTICES.downloadFailed);
  }

  /** The refusal's code and, with a version mismatch, the item as it is now. */
  async function readRefusal(response: Response): Promise<{ code: string; item: unknown }> {
    try {
      const body: unknown = await response.json();
      if (typeof body !== 'object' || body === null) return { code: '', item: null };
      const { code, item } = body as { code?: unknown; item?: unknown };
      return { code: typeof code === 'string' ? code : '', item };
    } catch {
      return { code: '', item: null };
    }
  }

  async function commitRename(): Promise<void> {
    const { rename, items } = get();
    if (!rename) return;
    const item = items.find((i) => i.uid === rename.uid);
    if (!item || rename.text === item.name) {
      update({ rename: null });
      return;
    }
    const typed = rename;
    let response: Response;
    try {
      response = await send(requests.rename(typed.uid, typed.text, item.version));
    } catch {
      if (get().rename?.uid === typed.uid) update({ rename: { ...get().rename!, error: NOTICES.unreachable } });
      return;
    }
    if (sessionEnded()) return;
    if (response.ok) {
      if (get().rename?.uid === typed.uid) update({ rename: null });
      closingListing();
      return;
    }
    const { code, item: current } = await readRefusal(response);
    const patch: Partial<AppState> = {};
    // The item changed meanwhile: the next attempt goes with the version it has now.
    if (code === 'version_mismatch' && typeof current === 'object' && current !== null) {
      patch.items = get().items.map((i) => (i.uid === typed.uid ? { ...i, ...(current as Partial<RedarItem>) } : i));
    }
    const open = get().rename;
    if (open?.uid === typed.uid) patch.rename = { ...open, error: RENAME_REFUSALS[code] ?? RENAME_FAILED };
    update(patch);
  }

  return {
    loadListing,
    openFolder: (uid) => update({ currentFolder: uid || null, searchText: '', trashMode: false, rename: null }),
    setSearchText: (searchText) => update({ searchText, trashMode: false, rename: null }),
    toggleTrash: () => update({ trashMode: !get().trashMode, searchText: '', rename: null }),
    setNewFolderOpen: (newFolderOpen) => update({ newFolderOpen }),
    setNewFolderName: (newFolderName) => update({ newFolderName }),
    createFolder,
    ...uploads,
    downloadItem,
    toggleFavorite: (uid, isFavorite) => change(requests.setFavorite(uid, !isFavorite)),
    moveToTrash: (uid) => change(requests.setDeleted(uid, true), () => notify(NOTICES.trashed, uid)),
    restoreItem: (uid) => change(requests.setDeleted(uid, false)),
    deleteItem: (uid) => change(requests.deletePermanently(uid)),
    startRename(uid) {
      const item = get().items.find((i) => i.uid === uid);
      if (item) update({ rename: { uid, text: item.name, error: '' } });
    },
    setRenameText(text) {
      const { rename } = get();
      if (rename) update({ rename: { ...rename, text } });
    },
    cancelRename: () => update({ rename: null }),
    commitRename,
    async undoTrash() {
      const { undoUid } = get();
      if (undoUid === null) return;
      update({ notice: '', undoUid: null });
      await change(requests.setDeleted(undoUid, false));
    },
    dragOver: () => update({ dragOver: true }),
    dragLeave: () => update({ dragOver: false }),
    handleDrop(event) {
      event.preventDefault();
      update({ dragOver: false });
      const content = droppedContent(event.dataTransfer);
      // Files alone go at once, as the picker's do; folders are walked first.
      if (content.entries.length > 0) void uploads.uploadDrop(content);
      else if (content.files.length > 0) void uploads.uploadFiles(content.files);
    },
  };
}
