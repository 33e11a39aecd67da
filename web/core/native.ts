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
  /**
   * Files dragged onto this window from other programs, read by the shell (none larger than
   * `maxBytes` is read): the drag's messages go to `handler` until `close`. `asked` settles
   * once the shell has taken the request.
   */
  drops(
    handler: (message: unknown) => void,
    maxBytes: number,
  ): { readonly id: number; readonly asked: Promise<unknown>; close(): void };
  /** The clipboard's files or image for the paste the user has just made, read by the shell. */
  pastedFiles(maxBytes: number): Promise<unknown>;
  /**
   * Says that the application has made the subscriptions it makes as it starts: the shell hands
   * over the events it kept for them meanwhile, in the order sent, and keeps no others.
   */
  started?(): Promise<void>;
}

/** A file that the shell read for the page: its content in base64, or why it could not be read. */
export interface ShellFile {
  name: string;
  type: string;
  size: number;
  data?: string;
  error?: string;
}

/** What the shell reports of a drag of files over the window (x and y in CSS pixels). */
export type DropMessage =
  | { kind: 'over'; x: number; y: number }
  | { kind: 'leave' }
  | { kind: 'drop'; x: number; y: number; files: ShellFile[] };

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

/** See NativeIpc.started; nothing in a plain browser. */
export function subscriptionsMade(): Promise<void> {
  return ipc()?.started?.() ?? Promise.resolve();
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

function shellFiles(value: unknown): ShellFile[] {
  if (!Array.isArray(value)) return [];
  const files: ShellFile[] = [];
  for (const entry of value) {
    if (typeof entry !== 'object' || entry === null) continue;
    const { name, type, size, data, error } = entry as Record<string, unknown>;
    if (typeof name !== 'string' || typeof size !== 'number') continue;
    files.push({
      name,
      type: typeof type === 'string' ? type : '',
      size,
      ...(typeof data === 'string' ? { data } : {}),
      ...(typeof error === 'string' ? { error } : {}),
    });
  }
  return files;
}

function dropMessage(value: unknown): DropMessage | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const { kind, x, y, files } = value as Record<string, unknown>;
  if (kind === 'leave') return { kind };
  if (typeof x !== 'number' || typeof y !== 'number') return undefined;
  if (kind === 'over') return { kind, x, y };
  if (kind === 'drop') return { kind, x, y, files: shellFiles(files) };
  return undefined;
}

/**
 * Hands the page the files the user drags onto its window from other programs (the engine
 * gives pages no file access from a drop here). Resolves once the shell has taken the request,
 * to the function that ends it.
 */
export async function watchDrops(maxBytes: number, handler: (message: DropMessage) => void): Promise<() => void> {
  const watch = required().drops((value) => {
    const message = dropMessage(value);
    if (message) handler(message);
  }, maxBytes);
  try {
    await watch.asked;
  } catch (error) {
    watch.close();
    throw error;
  }
  return () => watch.close();
}

/** The files or image on the clipboard, for a paste the user has just made; none for text. */
export async function pastedFiles(maxBytes: number): Promise<ShellFile[]> {
  return shellFiles(await required().pastedFiles(maxBytes));
}
