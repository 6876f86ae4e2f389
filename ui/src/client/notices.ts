// Short messages about changes the service refused or could not receive, shown for a few seconds;
// the message of a move to the trash also offers to undo it for that time.
import type { AppState } from './state';

export const NOTICES = {
  noSpace: 'Caricamento non riuscito: spazio esaurito',
  uploadFailed: 'Caricamento non riuscito',
  refused: 'Operazione non riuscita',
  unreachable: 'Servizio non raggiungibile',
  folderDropped: 'Le cartelle non vengono caricate',
  trashed: 'Spostato nel cestino',
  downloadFailed: 'Download non riuscito',
  downloadGone: 'Download non riuscito: elemento non trovato',
  downloadDenied: 'Download non riuscito: accesso negato',
} as const;

/** How long a message stays on screen. */
export const NOTICE_MS = 5000;

/** The message for the answer to an upload: 413 means the space ran out. */
export function uploadNotice(status: number): string | null {
  if (status === 413) return NOTICES.noSpace;
  return status >= 400 ? NOTICES.uploadFailed : null;
}

/** The message for a refused request for a file's link: what was missing, when the status tells. */
export function downloadNotice(status: number): string {
  if (status === 404 || status === 410) return NOTICES.downloadGone;
  if (status === 403) return NOTICES.downloadDenied;
  return NOTICES.downloadFailed;
}

/** Why the service refused a new name, by the refusal's code. */
export const RENAME_REFUSALS: Record<string, string> = {
  name_taken: 'Esiste già un elemento con questo nome',
  invalid_name: 'Nome non valido: non può essere vuoto, contenere "/" o essere "." o ".."',
  in_trash: "L'elemento è nel cestino",
  version_mismatch: "L'elemento è cambiato nel frattempo: controlla e riprova",
  not_found: "L'elemento non esiste più",
};
export const RENAME_FAILED = 'Rinomina non riuscita';

/** The message for the answer to any other change. */
export function changeNotice(status: number): string | null {
  return status >= 400 ? NOTICES.refused : null;
}

/**
 * Returns `notify`: it shows a message in `notice` (with the uid an "Annulla" would take back out
 * of the trash, if any, in `undoUid`) and clears both after NOTICE_MS, unless a newer message has
 * taken its place meanwhile (which then gets its own full time).
 */
export function createNotifier(get: () => AppState, update: (patch: Partial<AppState>) => void) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return function notify(text: string | null, undoUid: string | null = null): void {
    if (text === null) return;
    clearTimeout(timer);
    update({ notice: text, undoUid });
    timer = setTimeout(() => {
      if (get().notice === text && get().undoUid === undoUid) update({ notice: '', undoUid: null });
    }, NOTICE_MS);
  };
}
