// The region-selection handshake: any window asks for a selection and waits for it, with a
// time limit. Inside the shell the overlay window does the dragging and the shell broadcasts
// the result to every window; in a plain browser the page captures a shared screen itself.
// Each window runs its own copy of the application, so each page has its own waiting slot.
import { shellBridge, type ShellBridge } from '../core/bridge';
import {
  selectionCancelledNote,
  selectionFromPayload,
  type Region,
  type Selection,
  type SelectionPayload,
} from '../core/types';

export const selectionTimeoutMs = 90000;
/** The smallest accepted width and height of a dragged rectangle, in CSS pixels. */
export const minRegionSize = 8;

export { selectionCancelledNote };
export const browserCaptureNote =
  'Capturing the screen in a browser needs your permission to share it — allow the share, or run the Nimra desktop app.';

/** A rectangle without the shell's monitor index, as the overlay and the browser crop use it. */
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

type Settle = (payload: SelectionPayload | null) => void;

export interface RequestOptions {
  /** In answer to the capture hotkey, which every window answers with a request of its own. */
  hotkey?: boolean;
}

export interface SelectionHandshake {
  requestSelection(waitMs?: number, options?: RequestOptions): Promise<Selection>;
  /** Settles the waiting requests, if any; true when there was one. */
  resolveSelection(payload: SelectionPayload | null): boolean;
  /**
   * The overlay has gone (the shell's selection-ended event): every request that was waiting
   * for it ends now, without a selection if the selection event did not settle it already.
   * Answers how many ended.
   */
  selectionEnded(): number;
  /**
   * Hands a selection that no request of this page was waiting for (one started from the
   * tray, or one that finished after this page's request timed out) to `handler`. Answers
   * the function that ends it.
   */
  onUnclaimedSelection(handler: (selection: Selection) => void): () => void;
}

function nothing(note: string): Selection {
  return { application: '', windowTitle: '', source: 'none', note };
}

interface Waiting {
  settle: Settle;
  // The shell has answered its open_overlay: an end heard from now on is the end of the
  // overlay it waits for. One heard before is of an overlay that went before it was asked.
  asked: boolean;
}

export function createSelectionHandshake(
  bridge: Pick<ShellBridge, 'isNative' | 'openOverlay' | 'closeOverlay'>,
  browserCapture: (region?: Rect) => Promise<Selection | null> = captureInBrowser,
): SelectionHandshake {
  // Every request of this page still waiting; a newer one does not replace an older one, so
  // that the end of the selection ends both.
  const waiting = new Set<Waiting>();
  const unclaimed = new Set<(selection: Selection) => void>();

  async function requestSelection(waitMs: number = selectionTimeoutMs, options: RequestOptions = {}): Promise<Selection> {
    if (!bridge.isNative) {
      let captured: Selection | null;
      try {
        captured = await browserCapture();
      } catch {
        captured = null;
      }
      return captured ?? nothing(browserCaptureNote);
    }

    let settle: Settle = () => undefined;
    const answer = new Promise<SelectionPayload | null>((resolve) => {
      settle = resolve;
    });
    const own: Waiting = { settle, asked: false };
    waiting.add(own);
    let gaveUp = false;
    const timer = setTimeout(() => {
      gaveUp = true;
      own.settle(null);
    }, waitMs);
    void bridge.openOverlay(options.hotkey === true).then((opened) => {
      // The press this request answers had its overlay come and gone before the page got to it.
      if (opened === 'ended') own.settle(null);
      else own.asked = true;
    });

    const payload = await answer;
    clearTimeout(timer);
    waiting.delete(own);
    // After a selection or its end the overlay is gone already, and closing now could close
    // one opened since. A request that gave up waiting closes it, unless another request of
    // this page still waits for it (the shell likewise leaves it to a window that asked later).
    if (gaveUp && waiting.size === 0) void bridge.closeOverlay();
    return payload ? selectionFromPayload(payload) : nothing(selectionCancelledNote);
  }

  function resolveSelection(payload: SelectionPayload | null): boolean {
    if (waiting.size > 0) {
      const all = [...waiting];
      waiting.clear();
      all.forEach((request) => request.settle(payload));
      return true;
    }
    if (payload && payload.image && unclaimed.size > 0) {
      const selection = selectionFromPayload(payload);
      const handlers = [...unclaimed];
      // After the caller's own handling of the event, which clears the window's selection.
      queueMicrotask(() => handlers.forEach((handler) => handler(selection)));
    }
    return false;
  }

  function selectionEnded(): number {
    const ended = [...waiting].filter((request) => request.asked);
    ended.forEach((request) => {
      waiting.delete(request);
      request.settle(null);
    });
    return ended.length;
  }

  function onUnclaimedSelection(handler: (selection: Selection) => void): () => void {
    unclaimed.add(handler);
    return () => {
      unclaimed.delete(handler);
    };
  }

  return { requestSelection, resolveSelection, selectionEnded, onUnclaimedSelection };
}

const handshake = createSelectionHandshake(shellBridge);
export const requestSelection = handshake.requestSelection;
export const resolveSelection = handshake.resolveSelection;
export const selectionEnded = handshake.selectionEnded;
export const onUnclaimedSelection = handshake.onUnclaimedSelection;

/**
 * One frame of a screen the user shares with the page, cropped to `region` when it is given
 * and larger than one pixel each way. Null when the page cannot capture or the user refuses.
 */
export async function captureInBrowser(region?: Rect): Promise<Selection | null> {
  const media = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
  if (!media || typeof media.getDisplayMedia !== 'function') return null;
  let stream: MediaStream;
  try {
    stream = await media.getDisplayMedia({ video: true, audio: false });
  } catch {
    return null;
  }
  try {
    const track = stream.getVideoTracks()[0];
    const video = document.createElement('video');
    video.muted = true;
    video.playsInline = true;
    video.srcObject = stream;
    await video.play();
    const vw = video.videoWidth;
    const vh = video.videoHeight;
    const crop = region && region.width > 1 && region.height > 1 ? region : null;
    const canvas = document.createElement('canvas');
    canvas.width = crop ? crop.width : vw;
    canvas.height = crop ? crop.height : vh;
    const context = canvas.getContext('2d');
    if (!context) return null;
    context.drawImage(video, crop?.x ?? 0, crop?.y ?? 0, canvas.width, canvas.height, 0, 0, canvas.width, canvas.height);
    const url = canvas.toDataURL('image/png');
    const comma = url.indexOf(',');
    const area: Region = crop
      ? { x: crop.x, y: crop.y, width: crop.width, height: crop.height }
      : { x: 0, y: 0, width: vw, height: vh };
    return {
      image: comma >= 0 ? url.slice(comma + 1) : '',
      region: area,
      application: track?.label || 'browser share',
      windowTitle: document.title,
      source: 'browser',
    };
  } finally {
    stream.getTracks().forEach((t) => t.stop());
  }
}
