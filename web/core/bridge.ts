// The web application's one road to the desktop shell: a method per shell command it uses, a
// subscription per shell event, and the window's label and native drag. In a plain browser
// every method answers at once with a fixed fallback, so the same views run in a tab. A
// failing command never throws into a view: it is logged and answered as "no answer".
import * as native from './native';
import type { DropMessage, ShellFile } from './native';
import type { DotPosition, MonitorInfo, Region, SelectionPayload } from './types';

export const isNative = native.isNative;

/** A rounded rectangle that a page draws, in the window's CSS pixels. */
export interface OutlinePart {
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
}

const alwaysOnKey = 'nimra.alwaysOn';
const dotPositionKey = 'nimra.dotPosition';

export async function invokeSafe<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T | null> {
  if (!isNative) return null;
  try {
    const answer = await native.invoke<T>(command, args);
    return answer ?? null;
  } catch (error) {
    console.warn(`native command ${command} failed`, error);
    return null;
  }
}

async function subscribe<T>(event: string, warning: string, handler: (payload: T) => void): Promise<(() => void) | null> {
  if (!isNative) return null;
  try {
    return await native.listen<T>(event, handler);
  } catch (error) {
    console.warn(warning, error);
    return null;
  }
}

function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

async function dotEnabled(): Promise<boolean> {
  if (!isNative) return readStorage(alwaysOnKey) === 'true';
  return (await invokeSafe<boolean>('dot_enabled')) === true;
}

async function autostartEnabled(): Promise<boolean> {
  return (await invokeSafe<boolean>('autostart_enabled')) === true;
}

export type HotkeyAction = 'panel' | 'capture' | 'look' | 'dashboard' | 'kill';
export type { DropMessage, ShellFile };

export const shellBridge = {
  isNative,

  /** The window's label; "dashboard" in a plain browser or when the shell does not say. */
  label(): string {
    try {
      return native.nativeLabel() || 'dashboard';
    } catch {
      return 'dashboard';
    }
  },

  openChat: () => invokeSafe('open_chat'),
  openPanel: () => invokeSafe('open_panel'),
  togglePanel: () => invokeSafe('toggle_panel'),
  hidePanel: () => invokeSafe('hide_panel'),
  openDashboard: (route = 'overview') => invokeSafe('open_dashboard', { route }),

  dotEnabled,

  /**
   * A switch must never show a change that did not happen: when the shell gives no answer
   * (the change failed), its current state is asked for and answered instead.
   */
  async setDotEnabled(enabled: boolean): Promise<boolean> {
    if (!isNative) {
      window.localStorage.setItem(alwaysOnKey, enabled ? 'true' : 'false');
      return enabled;
    }
    const answer = await invokeSafe<boolean>('set_dot_enabled', { enabled });
    if (typeof answer === 'boolean') return answer;
    return dotEnabled();
  },

  async nimraFocused(): Promise<boolean> {
    return (await invokeSafe<boolean>('nimra_focused')) === true;
  },

  quit: () => invokeSafe('quit_nimra'),

  /**
   * Files that the user drags onto this window from other programs, read by the shell; the
   * answer ends the watch. In a plain browser the page's own drop events carry the files, and
   * this does nothing.
   */
  watchDrops(maxBytes: number, handler: (message: DropMessage) => void): () => void {
    if (!isNative) return () => undefined;
    let stop: (() => void) | null = null;
    let ended = false;
    native.watchDrops(maxBytes, handler).then(
      (end) => {
        if (ended) end();
        else stop = end;
      },
      (error) => console.warn('file drops unavailable', error),
    );
    return () => {
      ended = true;
      stop?.();
    };
  },

  /** The clipboard's files or image for the paste just made; none in a plain browser. */
  async pastedFiles(maxBytes: number): Promise<ShellFile[]> {
    if (!isNative) return [];
    try {
      return await native.pastedFiles(maxBytes);
    } catch (error) {
      console.warn('pasted files unavailable', error);
      return [];
    }
  },

  /**
   * Without a compositing manager the shell cuts a transparent window to the outline it gave
   * it; these are what the page draws beyond that outline (the dot's badges), in the window's
   * CSS pixels. Each call replaces the last; an empty list leaves the outline alone.
   */
  async setOutlineParts(parts: OutlinePart[]): Promise<void> {
    await invokeSafe('plugin:window|set_outline_parts', { parts });
  },

  async startDragging(): Promise<void> {
    if (!isNative) return;
    try {
      await native.startDragging();
    } catch (error) {
      console.warn('startDragging unavailable', error);
    }
  },

  async notify(title: string, body: string): Promise<void> {
    if (isNative) {
      await invokeSafe('notify_user', { title, body });
      return;
    }
    // Only when the page was already allowed: a background event never prompts.
    if (typeof Notification !== 'undefined' && Notification.permission === 'granted') {
      try {
        new Notification(title, { body });
      } catch (error) {
        console.warn('notification failed', error);
      }
    }
  },

  async loadDotPosition(): Promise<DotPosition | null> {
    if (isNative) return invokeSafe<DotPosition>('load_dot_position');
    const text = readStorage(dotPositionKey);
    if (!text) return null;
    try {
      return JSON.parse(text) as DotPosition;
    } catch {
      return null;
    }
  },

  async saveDotPosition(position: DotPosition): Promise<void> {
    if (isNative) {
      await invokeSafe('save_dot_position', { position });
      return;
    }
    window.localStorage.setItem(dotPositionKey, JSON.stringify(position));
  },

  async monitors(): Promise<MonitorInfo[]> {
    return (await invokeSafe<MonitorInfo[]>('list_monitors')) ?? [];
  },

  /** Only the picture: the shell's width and height are not needed by the callers. */
  async captureRegion(region: Region): Promise<string | null> {
    const answer = await invokeSafe<{ image?: unknown }>('capture_region', { region });
    return answer && typeof answer.image === 'string' ? answer.image : null;
  },

  /**
   * What the overlay's window shows under its page: `image`, the picture of the screen shown
   * under the layer (base64 PNG of the whole overlay), or null for the live desktop; `hint`,
   * whether the window shows the page's idle hint already (laid on its backdrop from the last
   * overlay's picture of it); `keepsHint`, whether the shell keeps a picture of the hint for
   * the next overlays (over a still picture); `hintKey`, the key of the one it keeps, or null.
   */
  async overlayBackdrop(): Promise<{ image: string | null; hint: boolean; keepsHint: boolean; hintKey: string | null }> {
    const answer = await invokeSafe<{ still?: unknown; image?: unknown; hint?: unknown; hint_key?: unknown }>(
      'overlay_backdrop',
    );
    const image =
      answer && answer.still === true && typeof answer.image === 'string' && answer.image ? answer.image : null;
    return {
      image,
      hint: image !== null && answer?.hint === true,
      keepsHint: image !== null && answer !== null && 'hint_key' in answer,
      hintKey: answer && typeof answer.hint_key === 'string' ? answer.hint_key : null,
    };
  },
  /**
   * The overlay's page draws its own hint from now on. With `area` (device pixels of the
   * overlay) and `key`, the shell first pictures the hint drawn there and keeps it for the
   * next overlays.
   */
  overlayHint: (picture?: { area: Region; key: string }) =>
    invokeSafe('overlay_hint', picture ? { area: picture.area, key: picture.key } : undefined),
  /**
   * `hotkey`: asked for in answer to the capture hotkey, whose overlay may have come and gone
   * already; the shell then answers "ended" and opens nothing.
   */
  openOverlay: (hotkey = false) => invokeSafe<'ended' | null>('open_overlay', hotkey ? { hotkey } : undefined),
  closeOverlay: () => invokeSafe('close_overlay'),
  finishSelection: (payload: Pick<SelectionPayload, 'image' | 'region' | 'application' | 'window_title'> & { error?: string }) =>
    invokeSafe('finish_selection', { payload }),
  cancelSelection: () => invokeSafe('cancel_selection'),
  captureActiveWindow: () => invokeSafe<SelectionPayload>('capture_active_window'),

  async voiceListening(): Promise<boolean> {
    return (await invokeSafe<boolean>('voice_state')) === true;
  },
  voiceDone: () => invokeSafe('voice_done'),

  autostartEnabled,

  /** As setDotEnabled: a failed change answers the state read back from the shell. */
  async setAutostart(enabled: boolean): Promise<boolean> {
    if (!isNative) return enabled;
    const answer = await invokeSafe<boolean>('set_autostart', { enabled });
    if (typeof answer === 'boolean') return answer;
    return autostartEnabled();
  },

  onDotEnabled: (handler: (enabled: boolean) => void) =>
    subscribe<boolean>('nimra://dot-enabled', 'could not subscribe to dot toggle events', handler),
  onSelection: (handler: (payload: SelectionPayload) => void) =>
    subscribe<SelectionPayload>('nimra://selection', 'could not subscribe to selection events', handler),
  onSelectionEnded: (handler: () => void) =>
    subscribe<null>('nimra://selection-ended', 'could not subscribe to selection events', () => handler()),
  onLook: (handler: (payload: SelectionPayload) => void) =>
    subscribe<SelectionPayload>('nimra://look', 'could not subscribe to look events', handler),
  onVoice: (handler: (state: 'start' | 'stop') => void) =>
    subscribe<'start' | 'stop'>('nimra://voice', 'could not subscribe to voice events', handler),
  onHotkey: (handler: (action: HotkeyAction | string) => void) =>
    subscribe<string>('nimra://hotkey', 'could not subscribe to hotkeys', handler),
};

export type ShellBridge = typeof shellBridge;
