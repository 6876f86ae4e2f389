// The desktop's sync as the document sees it: the sync service's status that the host sends
// (the event `sync-state`, or the answer of `sync:state`), what the title bar says of it, and the
// page's calls to the host about it. Outside the host there is no status, and no call goes out.
import { invokeHost, listenHost } from './hostBridge';

export type SyncState = 'idle' | 'syncing' | 'offline' | 'held' | 'error' | 'signed-out' | 'off';

export interface SyncStatus {
  /** The sync service runs (its name has an owner on the session bus). */
  available: boolean;
  state: SyncState | '';
  /** For `held` and `error`: the service's own words. */
  message: string;
  folder: string;
  enabled: boolean;
  /** End of the last finished pass, ms since the epoch; 0 for none. */
  lastPass: number;
  conflicts: number;
  /** The host's sentence for the last call the service refused; empty when it took the last one. */
  problem: string;
}

const STATES: readonly string[] = ['idle', 'syncing', 'offline', 'held', 'error', 'signed-out', 'off'];

/** The host's status, checked field by field; null for anything that is not one. */
export function readSyncStatus(value: unknown): SyncStatus | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  const text = (key: string) => (typeof v[key] === 'string' ? (v[key] as string) : null);
  const count = (key: string) =>
    typeof v[key] === 'number' && Number.isFinite(v[key]) && (v[key] as number) >= 0 ? (v[key] as number) : null;
  const state = text('state');
  const fields = {
    state: state !== null && (state === '' || STATES.includes(state)) ? (state as SyncState | '') : null,
    message: text('message'),
    folder: text('folder'),
    lastPass: count('lastPass'),
    conflicts: count('conflicts'),
    problem: text('problem'),
  };
  if (typeof v.available !== 'boolean' || typeof v.enabled !== 'boolean') return null;
  if (Object.values(fields).some((f) => f === null)) return null;
  return { available: v.available, enabled: v.enabled, ...(fields as Omit<SyncStatus, 'available' | 'enabled'>) };
}

/** Whether the title bar follows the sync service: inside the host, with the service running. */
export function followsSync(sync: SyncStatus | null): sync is SyncStatus {
  return sync !== null && sync.available && sync.state !== '';
}

export type TitleTone = 'busy' | 'done' | 'quiet' | 'alert';

export interface TitleStatus {
  icon: 'cloud' | 'check';
  text: string;
  tone: TitleTone;
}

/**
 * What the title bar says. With the sync service running it says the service's state; without it,
 * what the document knows by itself: a listing under way, the drive out of reach, or up to date.
 */
export function titleStatus(sync: SyncStatus | null, syncing: boolean, unreachable: boolean): TitleStatus {
  if (followsSync(sync)) {
    switch (sync.state) {
      case 'syncing':
        return { icon: 'cloud', text: 'Sincronizzazione...', tone: 'busy' };
      case 'idle':
        return { icon: 'check', text: 'Aggiornato', tone: 'done' };
      case 'offline':
        return { icon: 'cloud', text: 'Non in linea', tone: 'quiet' };
      case 'held':
        return { icon: 'cloud', text: 'Sincronizzazione in attesa: conferma le rimozioni', tone: 'alert' };
      case 'error':
        return { icon: 'cloud', text: 'Sincronizzazione ferma: vedi i dettagli', tone: 'alert' };
      case 'off':
        return { icon: 'cloud', text: 'Sincronizzazione disattivata', tone: 'quiet' };
      case 'signed-out':
        return { icon: 'cloud', text: 'Sincronizzazione non collegata', tone: 'quiet' };
    }
  }
  if (syncing) return { icon: 'cloud', text: 'Sincronizzazione...', tone: 'busy' };
  if (unreachable) return { icon: 'cloud', text: 'Non raggiungibile', tone: 'quiet' };
  return { icon: 'check', text: 'Aggiornato', tone: 'done' };
}

/**
 * How many files a held pass would remove, read from the service's message ("… remove 42 …");
 * null when the message gives no number.
 */
export function heldRemovals(message: string): number | null {
  const found = /remov\w*\s+(\d+)/i.exec(message) ?? /(\d+)\s+(?:file|synced file)/i.exec(message);
  return found ? Number(found[1]) : null;
}

/** What the held pass would do, for the bar that offers to let it go on. */
export function heldSummary(message: string): string {
  const count = heldRemovals(message);
  const what = count === null ? 'più della metà dei file sincronizzati' : `${count} file`;
  return `La sincronizzazione è in attesa: rimuoverebbe ${what}.`;
}

/** The confirmation's question before a held removal goes on. */
export function heldQuestion(message: string): string {
  const count = heldRemovals(message);
  if (count === null) return 'Rimuovere più della metà dei file sincronizzati?';
  return count === 1 ? 'Rimuovere 1 file?' : `Rimuovere ${count} file?`;
}

/** What to check, for a sync that stopped on an error, chosen by the service's words. */
export function errorAdvice(message: string): string {
  if (/marker|\.redar-sync|missing|vanish|file system|mount/i.test(message)) {
    return 'Controlla che la cartella esista e sia sul disco di sempre, oppure scegline un\'altra.';
  }
  if (/space|full|disk/i.test(message)) return 'Libera spazio sul disco: la sincronizzazione riprende da sola.';
  if (/session|sign|401|unauthori/i.test(message)) return 'Esci e accedi di nuovo.';
  return 'Controlla la cartella e la connessione, poi premi «Sincronizza ora».';
}

/** The last pass, for the panel: "Mai" before the first. */
export function lastPassText(lastPass: number, format: (ms: number) => string): string {
  return lastPass > 0 ? format(lastPass) : 'Mai';
}

/**
 * Follows the host's status: the current one first, then every change. A host that answers no
 * status (outside the host, or one without the desktop's sync) is not listened to. Returns the stop.
 */
export function followSyncStatus(onStatus: (status: SyncStatus) => void): () => void {
  let stopped = false;
  let heard = false; // an event is newer than an answer still on its way
  let stopListening = () => {};
  const take = (value: unknown) => {
    const status = readSyncStatus(value);
    if (status && !stopped) onStatus(status);
  };
  void invokeHost('sync:state').then((first) => {
    if (stopped || readSyncStatus(first) === null) return;
    take(first);
    stopListening = listenHost('sync-state', (event) => {
      heard = true;
      take(typeof event === 'object' && event !== null ? (event as { payload?: unknown }).payload : undefined);
    });
    // The host takes the listener before this question: whatever changed in between is in the answer.
    void invokeHost('sync:state').then((again) => {
      if (!heard) take(again);
    });
  });
  return () => {
    stopped = true;
    stopListening();
  };
}

/** The page's calls about sync; each resolves once the host has taken it, whatever the service says later. */
export const syncCalls = {
  handSession: (email: string, token: string) => invokeHost('sync:set-session', { email, token }),
  endSession: () => invokeHost('sync:end-session'),
  syncNow: () => invokeHost('sync:sync-now'),
  chooseFolder: () => invokeHost('sync:choose-folder'),
  setEnabled: (enabled: boolean) => invokeHost('sync:set-enabled', { enabled }),
  allowMassRemoval: () => invokeHost('sync:allow-mass-removal'),
  openFolder: () => invokeHost('sync:open-folder'),
};
