// The document's client: one store with the session and browser state, the operations on it, and
// the rule that lists again whenever the main view is shown or a listing input changes.
import { createBrowser, type BrowserOps } from './browser';
import { createBulk, type BulkOps } from './bulk';
import { readListing, requests } from './protocol';
import { driveFetch } from './reach';
import { createSession, type SessionOps } from './session';
import { createShareOps, type ShareOps } from './shares';
import { createStore, initialState, TOKEN_KEY, type AppState, type Store } from './state';
import { followSyncStatus, syncCalls } from './sync';

export interface RedarClient extends SessionOps, BrowserOps, BulkOps {
  store: Store;
  /** Lists again with `syncing` raised while it runs; ignored unless the main view is shown. */
  syncNow(): Promise<void>;
  /** The share links of items. */
  shares: ShareOps;
  /** The app's "Sincronizza ora": asks the desktop's sync for a pass, and lists again. */
  requestSync(): Promise<void>;
  /** Keeps `sync` in the state as the host tells it; returns the stop. */
  followSync(): () => void;
}

/** The inputs of the listing, or null while the sign-in view is shown. */
function listingKey(s: AppState): string | null {
  return s.view === 'main' ? JSON.stringify([s.currentFolder, s.searchText, s.trashMode, s.token]) : null;
}

export function createRedarClient(): RedarClient {
  const store = createStore(initialState(localStorage.getItem(TOKEN_KEY)));
  const { get } = store;
  let lastKey: string | null = null;
  let syncRuns = 0;

  async function loadListing(): Promise<void> {
    const { trashMode, searchText, currentFolder, token } = get();
    update({ loading: true });
    try {
      const { url, init } = requests.listing({ trashMode, searchText, currentFolder });
      const response = await driveFetch({ get, update }, token, url, init);
      if (response.ok) update(readListing(await response.json()));
    } catch {
      // a failed listing leaves the previous items on screen
    } finally {
      update({ loading: false });
    }
  }

  function update(patch: Partial<AppState>): void {
    store.set(patch);
    const key = listingKey(get());
    if (key === lastKey) return;
    lastKey = key;
    if (key !== null) void loadListing();
  }

  async function syncNow(): Promise<void> {
    if (get().view !== 'main') return;
    syncRuns += 1;
    update({ syncing: true });
    await loadListing();
    syncRuns -= 1;
    if (syncRuns === 0) update({ syncing: false });
  }

  async function requestSync(): Promise<void> {
    void syncCalls.syncNow();
    await syncNow();
  }

  const followSync = () => followSyncStatus((sync) => update({ sync }));

  const session = createSession({
    get,
    update,
    onSignedIn: (email, token) => void syncCalls.handSession(email, token),
    onSignedOut: () => void syncCalls.endSession(),
  });
  const browser = createBrowser({ get, update, loadListing });
  const bulk = createBulk({ get, update, loadListing });
  const shares = createShareOps({ get, update });
  return { store, ...session, ...browser, ...bulk, syncNow, shares, requestSync, followSync };
}
