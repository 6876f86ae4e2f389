// The document's one use of the host bridge: the status-bar menu's "Sincronizza ora" emits
// `sync-now`. Outside the host there is no bridge and nothing is registered.

/** Registers `onSync` for `sync-now` when the host bridge exists; returns the function that stops it. */
export function listenSyncNow(onSync: () => void): () => void {
  const bridge = window.__REDAR_BRIDGE__;
  if (!bridge) return () => {};
  let stopped = false;
  let unlisten: (() => void) | undefined;
  const safely = (fn: () => unknown) => {
    try {
      void Promise.resolve(fn()).catch(() => {});
    } catch {
      // the host refused or is gone: the document goes on without the event
    }
  };
  safely(() =>
    bridge.listen('sync-now', () => onSync()).then((stop) => {
      if (stopped) safely(stop);
      else unlisten = stop;
    }),
  );
  return () => {
    stopped = true;
    if (unlisten) safely(unlisten);
    unlisten = undefined;
  };
}
