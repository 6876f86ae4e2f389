// Changes to many items at once: to the trash, back out, deleted for good, marked, moved or copied
// into a folder, and the whole trash emptied. Each sends one request per item through the batch
// runner (at most BATCH_LIMIT at a time), then shows one message for whatever failed and closes
// with one listing. A move or copy first lists the target folder, so that a name taken there is
// asked about before anything is sent: kept both (a copy is numbered by the service, a move takes
// the first free numbered name) or skipped.
import { batchNotice, runBatch, type BatchFailure } from './batch';
import type { BrowserCore } from './browser';
import { createNotifier, NOTICES } from './notices';
import { itemUrl, readListing, requests, type DriveRequest, type RedarItem } from './protocol';
import { driveFetch } from './reach';
import { freeName, refusalReason, REFUSALS } from './refusals';

/** A folder to move or copy into; `path` holds the uids from the root's first folder down to it, when known. */
export interface Target {
  uid: string | null;
  name: string;
  path?: readonly string[];
}

export type TransferMode = 'move' | 'copy';

/** The answer to a name taken: keep both or skip, and whether the same goes for every later one. */
export interface NameTakenAnswer {
  keepBoth: boolean;
  all: boolean;
}

export type AskNameTaken = (item: RedarItem, target: Target) => Promise<NameTakenAnswer>;

export interface BulkOps {
  trashItems(items: readonly RedarItem[]): Promise<void>;
  restoreItems(items: readonly RedarItem[]): Promise<void>;
  deleteItems(items: readonly RedarItem[]): Promise<void>;
  /** Marks every item when `on`, else unmarks them. */
  favoriteItems(items: readonly RedarItem[], on: boolean): Promise<void>;
  /** Deletes for good every item the trash holds. */
  emptyTrash(): Promise<void>;
  transfer(mode: TransferMode, items: readonly RedarItem[], target: Target, ask: AskNameTaken): Promise<void>;
  /** The folders directly inside `parentId` (null: the root), or null when the listing failed. */
  listFolders(parentId: string | null): Promise<RedarItem[] | null>;
}

const json = (url: string, method: string, body: unknown, version?: number): DriveRequest => {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (version !== undefined) headers['If-Match'] = `"${version}"`;
  return { url, init: { method, headers, body: JSON.stringify(body) } };
};

export const transferRequests = {
  /** Into `parentId` (null: the root), under `name` when given; only from the version given. */
  move: (item: RedarItem, parentId: string | null, name?: string) =>
    json(itemUrl(item.uid), 'PUT', name === undefined ? { parentId } : { parentId, name }, item.version),
  /** A copy in `parentId`; without `name` a taken name is numbered by the service. */
  copy: (item: RedarItem, parentId: string | null, name?: string) =>
    json(`${itemUrl(item.uid)}/copy`, 'POST', name === undefined ? { parentId } : { parentId, name }),
};

const parentOf = (item: RedarItem) => (item as { parentId?: string | null }).parentId ?? null;

export function createBulk({ get, update, loadListing }: BrowserCore): BulkOps {
  const notify = createNotifier(get, update);
  const send = ({ url, init }: DriveRequest) => driveFetch({ get, update }, get().token, url, init);
  const inSession = () => get().view === 'main';

  /** One request for `item`: null when it was done, else why not. `gone` counts a 404 as done. */
  async function attempt(item: RedarItem, request: DriveRequest, gone = false): Promise<BatchFailure | null> {
    let response: Response;
    try {
      response = await send(request);
    } catch {
      return { name: item.name, reason: NOTICES.unreachable };
    }
    if (response.ok || (gone && response.status === 404)) return null;
    return { name: item.name, reason: await refusalReason(response) };
  }

  /** Runs the planned requests, then one message for what failed (or `done` when nothing did) and the listing. */
  async function runAll(plan: { item: RedarItem; request: DriveRequest }[], gone = false, done?: () => void) {
    const results = await runBatch(plan, ({ item, request }) => attempt(item, request, gone));
    if (!inSession()) return;
    const failures = results.filter((r): r is BatchFailure => r !== null);
    if (failures.length > 0) notify(batchNotice(failures, plan.length));
    else done?.();
    void loadListing();
  }

  /** A listing's items, or why there are none: the refusal's reason, or no answer. */
  async function listItems(query: Parameters<typeof requests.listing>[0]): Promise<RedarItem[] | string> {
    try {
      const response = await send(requests.listing(query));
      return response.ok ? readListing(await response.json()).items : await refusalReason(response);
    } catch {
      return NOTICES.unreachable;
    }
  }

  /** The items of a listing that a change needs first; else its reason shown, and null. */
  async function listFirst(query: Parameters<typeof requests.listing>[0]): Promise<RedarItem[] | null> {
    const listed = await listItems(query);
    if (typeof listed !== 'string') return listed;
    if (inSession()) notify(listed);
    return null;
  }

  async function transfer(mode: TransferMode, items: readonly RedarItem[], target: Target, ask: AskNameTaken) {
    const listed = await listFirst({ trashMode: false, searchText: '', currentFolder: target.uid });
    if (listed === null) return;
    const taken = new Set(listed.map((i) => i.name));
    const failures: BatchFailure[] = [];
    const plan: { item: RedarItem; request: DriveRequest }[] = [];
    let always: NameTakenAnswer | null = null;
    for (const item of items) {
      const here = parentOf(item) === target.uid;
      if (mode === 'move' && here) continue; // already there
      if (mode === 'copy' && (item.uid === target.uid || target.path?.includes(item.uid))) {
        failures.push({ name: item.name, reason: REFUSALS.cycle });
        continue;
      }
      let name: string | undefined;
      if (taken.has(item.name) && !(mode === 'copy' && here)) {
        const answer: NameTakenAnswer = always ?? (await ask(item, target));
        if (answer.all) always = answer;
        if (!answer.keepBoth) continue;
        if (mode === 'move') name = freeName(item.name, item.type === 'file', taken);
      }
      taken.add(name ?? item.name);
      plan.push({ item, request: mode === 'move' ? transferRequests.move(item, target.uid, name) : transferRequests.copy(item, target.uid) });
    }
    const results = await runBatch(plan, ({ item, request }) => attempt(item, request));
    if (!inSession()) return;
    failures.push(...results.filter((r): r is BatchFailure => r !== null));
    notify(batchNotice(failures, items.length));
    void loadListing();
  }

  return {
    trashItems: (items) =>
      runAll(
        items.map((item) => ({ item, request: requests.setDeleted(item.uid, true) })),
        false,
        items.length === 1 ? () => notify(NOTICES.trashed, items[0].uid) : undefined,
      ),
    restoreItems: (items) => runAll(items.map((item) => ({ item, request: requests.setDeleted(item.uid, false) }))),
    deleteItems: (items) => runAll(items.map((item) => ({ item, request: requests.deletePermanently(item.uid) })), true),
    favoriteItems: (items, on) => runAll(items.map((item) => ({ item, request: requests.setFavorite(item.uid, on) }))),
    async emptyTrash() {
      const trashed = await listFirst({ trashMode: true, searchText: '', currentFolder: null });
      if (trashed === null) return;
      // An item below a deleted folder goes with it: its own request may then find it gone.
      await runAll(trashed.map((item) => ({ item, request: requests.deletePermanently(item.uid) })), true);
    },
    transfer,
    async listFolders(parentId) {
      const listed = await listItems({ trashMode: false, searchText: '', currentFolder: parentId });
      return typeof listed === 'string' ? null : listed.filter((item) => item.type === 'folder');
    },
  };
}
