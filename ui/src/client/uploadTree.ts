// What an upload run sends, worked out before anything is sent: the folders to make (each after
// its parent) and the files with the folder each goes into, as paths below the folder where the
// run began. A drop gives file system entries to walk; the folder picker gives files that carry
// their path below the picked folder in `webkitRelativePath`.

/** A file and the folder it goes into, as folder names below the run's folder ([] for that folder itself). */
export interface PlannedFile {
  file: File;
  folder: string[];
}

export interface UploadPlan {
  /** Every folder to make, parents before their children. */
  folders: string[][];
  files: PlannedFile[];
  /** Entries that could not be read (a folder whose listing failed, a file that could not be opened). */
  unreadable: number;
}

/** The part of a FileSystemEntry the walk uses. */
export interface EntryLike {
  isFile: boolean;
  isDirectory: boolean;
  name: string;
  file?(success: (file: File) => void, failure?: (error: unknown) => void): void;
  createReader?(): { readEntries(success: (entries: EntryLike[]) => void, failure?: (error: unknown) => void): void };
}

/** What a drop holds once its items have been taken: loose files, and entries still to walk. */
export interface DropContent {
  files: File[];
  entries: EntryLike[];
}

const byName = (a: { name: string }, b: { name: string }) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

/** The key of a folder path, for maps. */
export const folderKey = (path: string[]) => JSON.stringify(path);

/** All entries of a directory: the platform hands them out in batches until an empty one. */
function readAll(entry: EntryLike): Promise<EntryLike[]> {
  const reader = entry.createReader?.();
  if (!reader) return Promise.reject(new Error('no reader'));
  const all: EntryLike[] = [];
  return new Promise((resolve, reject) => {
    const next = () =>
      reader.readEntries((batch) => {
        if (batch.length === 0) resolve(all);
        else {
          all.push(...batch);
          next();
        }
      }, reject);
    next();
  });
}

function openFile(entry: EntryLike): Promise<File> {
  if (!entry.file) return Promise.reject(new Error('no file'));
  return new Promise((resolve, reject) => entry.file!(resolve, reject));
}

/**
 * Walks the dropped entries into a plan. Loose files come first in the order dropped; each folder
 * is planned with its whole tree, siblings by name, a folder before what it holds, and its files
 * after all the folders. A folder that cannot be listed is left out whole (with what it holds), so
 * that no half of it is made.
 */
export async function planDrop({ files, entries }: DropContent): Promise<UploadPlan> {
  const plan: UploadPlan = { folders: [], files: files.map((file) => ({ file, folder: [] })), unreadable: 0 };
  const folderFiles: PlannedFile[] = [];

  async function walkFolder(entry: EntryLike, path: string[]): Promise<void> {
    let children: EntryLike[];
    try {
      children = await readAll(entry);
    } catch {
      plan.unreadable += 1;
      return;
    }
    plan.folders.push(path);
    children.sort(byName);
    for (const child of children) {
      if (child.isDirectory) await walkFolder(child, [...path, child.name]);
      else await takeFile(child, path);
    }
  }

  async function takeFile(entry: EntryLike, path: string[]): Promise<void> {
    try {
      folderFiles.push({ file: await openFile(entry), folder: path });
    } catch {
      plan.unreadable += 1;
    }
  }

  for (const entry of entries) {
    if (entry.isDirectory) await walkFolder(entry, [entry.name]);
    else await takeFile(entry, []);
  }
  plan.files.push(...folderFiles);
  return plan;
}

/** A file of the folder picker, which names its path below the picked folder's parent. */
export type PickedFile = File & { webkitRelativePath?: string };

/**
 * The plan of a folder picker's files: the picked folder and every folder on the way to a file, in
 * the order of the list, each after its parent. (The picker lists files only, so an empty folder
 * does not come across.) A file without a path goes into the run's folder.
 */
export function planPicked(list: ArrayLike<PickedFile>): UploadPlan {
  const plan: UploadPlan = { folders: [], files: [], unreadable: 0 };
  const known = new Set<string>();
  for (const file of Array.from(list)) {
    const parts = (file.webkitRelativePath ?? '').split('/').filter((p) => p !== '');
    const folder = parts.slice(0, -1);
    for (let depth = 1; depth <= folder.length; depth += 1) {
      const path = folder.slice(0, depth);
      const key = folderKey(path);
      if (known.has(key)) continue;
      known.add(key);
      plan.folders.push(path);
    }
    plan.files.push({ file, folder });
  }
  return plan;
}

/** The plan of plain files, all into the run's folder. */
export function planFiles(list: ArrayLike<File>): UploadPlan {
  return { folders: [], files: Array.from(list, (file) => ({ file, folder: [] })), unreadable: 0 };
}
