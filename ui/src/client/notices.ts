// Short messages about changes the service refused or could not receive, shown for a few seconds.
import type { AppState } from './state';

export const NOTICES = {
  noSpace: 'Caricamento non riuscito: spazio esaurito',
  uploadFailed: 'Caricamento non riuscito',
  refused: 'Operazione non riuscita',
  unreachable: 'Servizio non raggiungibile',
  folderDropped: 'Le cartelle non vengono caricate',
} as const;

/** How long a message stays on screen. */
export const NOTICE_MS = 5000;

/** The message for the answer to an upload: 413 means the space ran out. */
export function uploadNotice(status: number): string | null {
  if (status === 413) return NOTICES.noSpace;
  return status >= 400 ? NOTICES.uploadFailed : null;
}

/** The message for the answer to any other change. */
export function changeNotice(status: number): string | null {
  return status >= 400 ? NOTICES.refused : null;
}

/**
 * Returns `notify`: it shows a message in `notice` and clears it after NOTICE_MS, unless a newer
 * message has taken its place meanwhile (which then gets its own full time).
 */
export function createNotifier(get: () => AppState, update: (patch: Partial<AppState>) => void) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return function notify(text: string | null): void {
    if (text === null) return;
    clearTimeout(timer);
    update({ notice: text });
    timer = setTimeout(() => {
      if (get().notice === text) update({ notice: '' });
    }, NOTICE_MS);
  };
}
