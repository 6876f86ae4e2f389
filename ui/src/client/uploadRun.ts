// Upload runs: plain files, a dropped or picked folder tree, or uploads begun before the app was
// last closed. A run takes the token and folder of its start; it makes the tree's folders first
// (a folder of the same name already there is filled rather than doubled, as a file manager merges
// a folder copied onto one of its name), then sends the files one after another: up to 8 MiB in
// one request, larger ones through tus (uploadTus.ts). The strip counts the run's files and, for a
// tree, the bytes of the whole tree; one message at the end says what failed. "Annulla" on the
// strip stops every run: the file under way is dropped (a tus upload ended on the service too),
// the rest are not sent, and folders already made stay.
import { NOTICES, uploadNotice } from './notices';
import { readListing, requests, textField, type DriveRequest, type RedarItem } from './protocol';
import { driveFetch, noteAnswer, noteNoAnswer } from './reach';
import type { AppState } from './state';
import { sendUpload, UploadCancelled } from './upload';
import { changeRecords, loadRecords, recordFor, withoutRecord, type ResumeRecord } from './uploadRecords';
import { folderKey, planDrop, planFiles, planPicked, type DropContent, type PickedFile, type UploadPlan } from './uploadTree';
import { sendTus, TUS_THRESHOLD, type TusOutcome } from './uploadTus';

export const UPLOAD_NOTICES = {
  cancelled: 'Caricamento annullato',
  notSameFile: 'Il file scelto non è quello interrotto: servono lo stesso nome, la stessa dimensione e la stessa data di modifica',
} as const;

export interface UploadCore {
  get(): AppState;
  update(patch: Partial<AppState>): void;
  notify(text: string | null): void;
  /** The listing that closes a run (none once the session is over). */
  closingListing(): void;
}

export interface UploadOps {
  uploadFiles(files: ArrayLike<File>): Promise<void>;
  /** The files of the folder picker, each with its path below the picked folder's parent. */
  uploadFolder(files: ArrayLike<PickedFile>): Promise<void>;
  /** A drop's loose files and entries, taken from the drop event while it lasted. */
  uploadDrop(content: DropContent): Promise<void>;
  /** Stops every run under way (or takes away the strip a run left after it got no answer). */
  cancelUpload(): void;
  /** Goes on with the unfinished uploads whose files were picked again. */
  resumeUploads(files: ArrayLike<File>): Promise<void>;
  /** Ends the unfinished uploads on the service and forgets them. */
  discardResumes(): Promise<void>;
}

/** A taken name numbered as the service numbers one: `note (1).txt`, the extension kept last. */
export function numberedName(name: string, n: number): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? `${name.slice(0, dot)} (${n})${name.slice(dot)}` : `${name} (${n})`;
}

/** The tallies behind the run's closing message. */
interface Failures {
  items: number;
  noSpace: boolean;
  lastStatus: number;
}

/** The closing message of a run: what failed of its `planned` items, and what could not be read. */
export function runNotice(failed: Failures, planned: number, unreadable: number): string | null {
  let text: string | null = null;
  if (failed.items > 0) {
    text = planned === 1 ? uploadNotice(failed.lastStatus) : failed.noSpace ? NOTICES.noSpace : NOTICES.uploadFailed;
    if (planned > 1) text = `${text} (${failed.items} di ${planned} elementi)`;
  }
  if (unreadable === 0) return text;
  return text === null ? NOTICES.folderDropped : `${text}. ${NOTICES.folderDropped}`;
}

/** The run ended without going through all its files. */
class RunStopped extends Error {
  constructor(readonly why: 'cancelled' | 'unreachable' | 'session') {
    super(why);
  }
}

export function createUploads({ get, update, notify, closingListing }: UploadCore): UploadOps {
  const running = new Set<AbortController>();

  async function run(plan: UploadPlan, resumes = new Map<File, string>()): Promise<void> {
    const { token, currentFolder } = get();
    const controller = new AbortController();
    const { signal } = controller;
    running.add(controller);
    const reach = { get, update };
    const failed: Failures = { items: 0, noSpace: false, lastStatus: 0 };
    const fail = (status: number) => {
      failed.items += 1;
      failed.lastStatus = status;
      if (status === 413) failed.noSpace = true;
    };
    /** Sends a request of the run; an answer of 401 ends the run (the token is refused, the rest would be too). */
    const send = async ({ url, init }: DriveRequest): Promise<Response> => {
      let response: Response;
      try {
        response = await driveFetch(reach, token, url, { ...init, signal });
      } catch {
        throw new RunStopped(signal.aborted ? 'cancelled' : 'unreachable');
      }
      if (response.status === 401) throw new RunStopped('session');
      return response;
    };

    // The folders first, parents before children. A folder that cannot be made takes its subtree
    // along: its folders and files count as failed.
    const folderUids = new Map<string, string>([[folderKey([]), currentFolder ?? '']]);
    const existed = new Set<string>([folderKey([])]);
    const children = new Map<string, Promise<RedarItem[]>>();
    const childrenOf = (uid: string) => {
      if (!children.has(uid)) {
        const listing = send(requests.listing({ trashMode: false, searchText: '', currentFolder: uid || null }));
        children.set(uid, listing.then(async (r) => (r.ok ? readListing(await r.json()).items : [])));
      }
      return children.get(uid)!;
    };
    async function makeFolder(path: string[]): Promise<void> {
      const parentKey = folderKey(path.slice(0, -1));
      const parent = folderUids.get(parentKey);
      if (parent === undefined) {
        fail(0);
        return;
      }
      const name = path[path.length - 1];
      if (existed.has(parentKey)) {
        const same = (await childrenOf(parent)).find((i) => i.type === 'folder' && i.name === name);
        if (same) {
          folderUids.set(folderKey(path), same.uid);
          existed.add(folderKey(path));
          return;
        }
      }
      const response = await send(requests.createFolder(name, parent || null));
      const uid = response.ok ? textField(await response.json().catch(() => null), 'uid') : '';
      if (uid === '') fail(response.status);
      else folderUids.set(folderKey(path), uid);
    }

    /** One file: its final status (after numbering a name tus found taken), or 'cancelled'. */
    async function sendFile(file: File, parentId: string | null, onProgress: (sent: number, total: number) => void) {
      if (file.size <= TUS_THRESHOLD && !resumes.has(file)) {
        return sendUpload(requests.upload(file, parentId), token, onProgress, signal).then(
          (status) => {
            noteAnswer(reach, token, status);
            return status;
          },
          (error: unknown) => {
            if (error instanceof UploadCancelled) throw new RunStopped('cancelled');
            noteNoAnswer(reach);
            throw new RunStopped('unreachable');
          },
        );
      }
      for (let n = 0; ; n += 1) {
        const target = { file, name: n === 0 ? file.name : numberedName(file.name, n), parentId, resumeUrl: resumes.get(file) };
        let outcome: TusOutcome;
        try {
          outcome = await sendTus(target, token, onProgress, signal);
        } catch {
          noteNoAnswer(reach);
          throw new RunStopped('unreachable');
        }
        if (outcome === 'cancelled') throw new RunStopped('cancelled');
        noteAnswer(reach, token, outcome.status);
        if (outcome.status === 409 && outcome.code === 'name_taken' && n < 100) continue;
        return outcome.status;
      }
    }

    const total = plan.files.reduce((sum, { file }) => sum + file.size, 0);
    const tree = plan.folders.length > 0;
    update({ uploading: true, uploadProgress: '', uploadSent: 0, uploadTotal: tree ? total : 0 });
    let stopped: RunStopped | null = null;
    try {
      for (const path of plan.folders) await makeFolder(path);
      let done = 0;
      for (const [index, { file, folder }] of plan.files.entries()) {
        const parent = folderUids.get(folderKey(folder));
        if (parent === undefined) {
          fail(0);
          done += file.size;
          continue;
        }
        const base = tree ? done : 0;
        const whole = tree ? total : file.size;
        update({ uploadProgress: `${index + 1}/${plan.files.length}: ${file.name}`, uploadSent: base, uploadTotal: whole });
        // Whole per cent steps only: the bar cannot show finer ones, and a large file would
        // otherwise redraw the view on every report.
        let shown = -1;
        const onProgress = (sent: number, of: number) => {
          // A tree's bar counts file bytes; a request's own total also has its form's framing.
          const [at, end] = tree ? [base + (of > 0 ? Math.round((sent * file.size) / of) : 0), total] : [sent, of];
          const percent = end > 0 ? Math.floor((at * 100) / end) : 0;
          if (percent === shown) return;
          shown = percent;
          update({ uploadSent: at, uploadTotal: end });
        };
        const status = await sendFile(file, parent || null, onProgress);
        if (status === 401) throw new RunStopped('session'); // the token is refused: the rest would be too
        if (status >= 400) fail(status);
        done += file.size;
      }
    } catch (error) {
      if (!(error instanceof RunStopped)) throw error;
      stopped = error;
    } finally {
      running.delete(controller);
    }
    if (stopped?.why === 'unreachable') {
      notify(NOTICES.unreachable);
      return; // the strip stays with the failed file's text
    }
    update({ uploading: false, uploadProgress: '', uploadSent: 0, uploadTotal: 0 });
    if (stopped?.why === 'session') return; // the sign-in view says why
    notify(stopped ? UPLOAD_NOTICES.cancelled : runNotice(failed, plan.folders.length + plan.files.length, plan.unreadable));
    closingListing();
  }

  function offerResumes(): void {
    update({ resumeOffer: loadRecords() });
  }

  return {
    uploadFiles: (files) => run(planFiles(files)),
    uploadFolder: (files) => run(planPicked(files)),
    async uploadDrop(content) {
      const plan = await planDrop(content);
      if (plan.files.length === 0 && plan.folders.length === 0) notify(runNotice({ items: 0, noSpace: false, lastStatus: 0 }, 0, plan.unreadable));
      else await run(plan);
    },
    cancelUpload() {
      if (running.size === 0) update({ uploading: false, uploadProgress: '', uploadSent: 0, uploadTotal: 0 });
      for (const controller of running) controller.abort();
    },
    async resumeUploads(list) {
      const records = loadRecords();
      const resumes = new Map<File, string>();
      for (const file of Array.from(list)) {
        const record = recordFor(records, file);
        if (record && ![...resumes.values()].includes(record.url)) resumes.set(file, record.url);
      }
      if (resumes.size === 0) {
        notify(UPLOAD_NOTICES.notSameFile);
        return;
      }
      update({ resumeOffer: records.filter((r) => ![...resumes.values()].includes(r.url)) });
      await run(planFiles([...resumes.keys()]), resumes);
      offerResumes();
    },
    async discardResumes() {
      const { token } = get();
      const records: ResumeRecord[] = loadRecords();
      update({ resumeOffer: [] });
      await Promise.all(
        records.map(async ({ url }) => {
          // Ended on the service (or already gone there): forgotten here either way.
          const response = await driveFetch({ get, update }, token, url, { method: 'DELETE', headers: { 'Tus-Resumable': '1.0.0' } }).catch(() => null);
          if (response && (response.ok || response.status === 404)) changeRecords((list) => withoutRecord(list, url));
        }),
      );
      offerResumes();
    },
  };
}
