/// <reference types="vite/client" />

/** Origin of the drive service, fixed when the document is built. */
declare const __REDAR_SERVICE_ORIGIN__: string;

/** The host bridge, present only when the document runs inside the desktop host. */
interface RedarHostBridge {
  invoke(command: string, payload?: unknown): Promise<unknown>;
  listen(event: string, handler: (event: unknown) => void): Promise<() => void>;
}

interface Window {
  __REDAR_BRIDGE__?: RedarHostBridge;
}
