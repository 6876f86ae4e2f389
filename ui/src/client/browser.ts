// File browser operations. Each sends its request(s) with the token and folder taken when the user
// started it, then closes with a listing of whatever place is current when it ends.
import { authFetchWith } from './auth';
import { requests, type DriveRequest } from './protocol';
import type { AppState } from './state';

export interface BrowserCore {
  get(): AppState;
  update(patch: Partial<AppState>): void;
  loadListing(): Promise<void>;
}

/** The part of a drop event the browser needs. */
export interface DropLike {
  preventDefault(): void;
  dataTransfer?: { files?: ArrayLike<File> | null } | null;
}

export interface BrowserOps {
  loadListing(): Promise<void>;
  openFolder(uid?: string | null): void;
  setSearchText(text: string): void;
  toggleTrash(): void;
  setNewFolderOpen(open: boolean): void;
  setNewFolderName(name: string): void;
  createFolder(): Promise<void>;
  uploadFiles(files: ArrayLike<File>): Promise<void>;
  downloadItem(uid: string): Promise<void>;
  toggleFavorite(uid: string, isFavorite: boolean | undefined): Promise<void>;
  moveToTrash(uid: string): Promise<void>;
  restoreItem(uid: string): Promise<void>;
  deleteItem(uid: string): Promise<void>;
  dragOver(): void;
  dragLeave(): void;
  handleDrop(event: DropLike): void;
}

export function createBrowser({ get, update, loadListing }: BrowserCore): BrowserOps {
  /** Sends with the token held now; a rejected request rejects. */
  const send = ({ url, init }: DriveRequest) => authFetchWith(get().token)(url, init);

  /** The listing that closes an operation: none once the user has signed out. */
  function closingListing(): void {
    if (get().view === 'main') void loadListing();
  }

  /** One request whose status is not examined, then the closing listing; a rejection ends it. */
  async function change(request: DriveRequest): Promise<void> {
    try {
      await send(request);
    } catch {
      return;
    }
    closingListing();
  }

  async function createFolder(): Promise<void> {
    const { newFolderName, currentFolder } = get();
    if (newFolderName.trim() === '') return;
    try {
      await send(requests.createFolder(newFolderName, currentFolder));
    } catch {
      return; // the bar stays open with its text
    }
    update({ newFolderName: '', newFolderOpen: false });
    closingListing();
  }

  async function uploadFiles(list: ArrayLike<File>): Promise<void> {
    const files = Array.from(list);
    const { token, currentFolder } = get();
    const sendFile = authFetchWith(token);
    update({ uploading: true });
    for (const [index, file] of files.entries()) {
      update({ uploadProgress: `${index + 1}/${files.length}: ${file.name}` });
      const { url, init } = requests.upload(file, currentFolder);
      try {
        await sendFile(url, init);
      } catch {
        return; // the strip stays with the failed file's text
      }
    }
    update({ uploading: false, uploadProgress: '' });
    closingListing();
  }

  async function downloadItem(uid: string): Promise<void> {
    try {
      const response = await send(requests.item(uid));
      if (!response.ok) return;
      const body: unknown = await response.json();
      const link = typeof body === 'object' && body !== null ? (body as { downloadUrl?: unknown }).downloadUrl : undefined;
      if (typeof link === 'string' && link !== '') window.open(link);
    } catch {
      // nothing is reported
    }
  }

  return {
    loadListing,
    openFolder: (uid) => update({ currentFolder: uid || null, searchText: '', trashMode: false }),
    setSearchText: (searchText) => update({ searchText, trashMode: false }),
    toggleTrash: () => update({ trashMode: !get().trashMode, searchText: '' }),
    setNewFolderOpen: (newFolderOpen) => update({ newFolderOpen }),
    setNewFolderName: (newFolderName) => update({ newFolderName }),
    createFolder,
    uploadFiles,
    downloadItem,
    toggleFavorite: (uid, isFavorite) => change(requests.setFavorite(uid, !isFavorite)),
    moveToTrash: (uid) => change(requests.setDeleted(uid, true)),
    restoreItem: (uid) => change(requests.setDeleted(uid, false)),
    deleteItem: (uid) => change(requests.deletePermanently(uid)),
    dragOver: () => update({ dragOver: true }),
    dragLeave: () => update({ dragOver: false }),
    handleDrop(event) {
      event.preventDefault();
      update({ dragOver: false });
      const files = event.dataTransfer?.files;
      if (files && files.length > 0) void uploadFiles(files);
    },
  };
}
