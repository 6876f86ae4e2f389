// The document's uses of the host bridge: the status-bar menu's "Sincronizza ora" emits `sync-now`,
// the sync service's status arrives as `sync-state`, and the page's sync calls and its copy to the
// desktop's clipboard are host commands.
// Outside the host there is no bridge: nothing is registered and no call goes out.

function safely(fn: () => unknown): void {
  try {
    void Promise.resolve(fn()).catch(() => {});
  } catch {
    // the host refused or is gone: the document goes on without it
  }
}

/** Registers `handler` for the host event when the host bridge exists; returns the function that stops it. */
export function listenHost(event: string, handler: (detail: unknown) => void): () => void {
  const bridge = window.__REDAR_BRIDGE__;
  if (!bridge) return () => {};
  let stopped = false;
  let unlisten: (() => void) | undefined;
  safely(() =>
    bridge.listen(event, handler).then((stop) => {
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

/** Registers `onSync` for `sync-now` when the host bridge exists; returns the function that stops it. */
export function listenSyncNow(onSync: () => void): () => void {
  return listenHost('sync-now', () => onSync());
}

/** Sends a host command; resolves with its answer, or null outside the host or when the host refuses it. */
export async function invokeHost(command: string, payload?: unknown): Promise<unknown> {
  const bridge = window.__REDAR_BRIDGE__;
  if (!bridge) return null;
  try {
    return await bridge.invoke(command, payload);
  } catch {
    return null;
  }
}

/** Puts `text` on the desktop's clipboard through the host; false outside the host or when it refuses. */
export async function copyThroughHost(text: string): Promise<boolean> {
  return (await invokeHost('clipboard:write-text', { text })) === true;
}
