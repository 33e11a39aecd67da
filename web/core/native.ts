// The one typed wrapper of the page script that the shell injects into its own pages. Nothing
// else in the web application touches window.__NIMRA_IPC__; in a plain browser it is absent and
// `isNative` is false.

export interface NativeIpc {
  /** The calling window's label: chat, dot, panel, dashboard or overlay. */
  readonly label: string;
  /**
   * Invokes a shell command ("open_panel") or a framework command ("plugin:window|start_dragging").
   * An ArrayBuffer or typed array is sent as a byte body. Resolves with the answer, rejects with
   * the error text.
   */
  invoke(command: string, args?: Record<string, unknown> | ArrayBuffer | ArrayBufferView): Promise<unknown>;
  /**
   * A callback that the shell can call many times for one invoke (download progress): pass
   * `id` as an argument; `close` forgets it.
   */
  channel(handler: (message: unknown) => void): { readonly id: number; close(): void };
  /** Subscribes to a shell event; resolves to the subscription id (checked as plugin:event|listen). */
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  /** Ends a subscription (plugin:event|unlisten). */
  unlisten(event: string, id: number): Promise<void>;
}

declare global {
  interface Window {
    __NIMRA_IPC__?: NativeIpc;
  }
}

function ipc(): NativeIpc | undefined {
  return typeof window === 'undefined' ? undefined : window.__NIMRA_IPC__;
}

/** True inside the desktop shell, fixed when the script starts. */
export const isNative: boolean = ipc() !== undefined;

/** The window's label, or undefined in a plain browser. */
export function nativeLabel(): string | undefined {
  return ipc()?.label;
}

function required(): NativeIpc {
  const bridge = ipc();
  if (!bridge) throw new Error('not running inside the Nimra shell');
  return bridge;
}

export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  return required().invoke(command, args) as Promise<T>;
}

/** Subscribes to a shell event; resolves to the function that ends the subscription. */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const bridge = required();
  const id = await bridge.listen(event, handler as (payload: unknown) => void);
  return () => {
    void bridge.unlisten(event, id).catch(() => undefined);
  };
}

/** Moves the current window with the pointer while the primary button is held. */
export function startDragging(): Promise<void> {
  return required().invoke('plugin:window|start_dragging') as Promise<void>;
}

/** What the update check offers. */
export interface UpdateInfo {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** The release check: the update offered, or null when the running version is current. */
export async function checkUpdate(): Promise<UpdateInfo | null> {
  const answer = (await required().invoke('plugin:updater|check')) as UpdateInfo | null;
  return answer ?? null;
}

/** Downloads, verifies and installs the offered update, reporting progress in order. */
export async function downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void> {
  const bridge = required();
  const channel = bridge.channel((message) => onEvent(message as DownloadEvent));
  try {
    await bridge.invoke('plugin:updater|download_and_install', { onEvent: channel.id });
  } finally {
    channel.close();
  }
}

/** Ends the application through its normal exit and starts it anew. */
export function restart(): Promise<void> {
  return required().invoke('plugin:process|restart') as Promise<void>;
}
