import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SelectionPayload } from '../core/types';
import {
  browserCaptureNote,
  captureInBrowser,
  createSelectionHandshake,
  selectionTimeoutMs,
  type SelectionHandshake,
} from './selection';

function fakeBridge(isNative = true) {
  const calls: string[] = [];
  return {
    calls,
    bridge: {
      isNative,
      openOverlay: vi.fn(async () => {
        calls.push('open_overlay');
        return null;
      }),
      closeOverlay: vi.fn(async () => {
        calls.push('close_overlay');
        return null;
      }),
    },
  };
}

const payload = (over: Partial<SelectionPayload> = {}): SelectionPayload => ({
  image: 'iVBORw0KGgo=',
  region: { x: 10, y: 20, width: 300, height: 200, monitor: 0 },
  application: '',
  window_title: '',
  error: '',
  ...over,
});

/** Lets the awaits inside a request run. */
async function settle() {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

describe('requestSelection in the shell', () => {
  let shell: ReturnType<typeof fakeBridge>;
  let handshake: SelectionHandshake;
  beforeEach(() => {
    vi.useFakeTimers();
    shell = fakeBridge();
    handshake = createSelectionHandshake(shell.bridge);
  });
  afterEach(() => vi.useRealTimers());

  it('opens the overlay and takes the broadcast payload; the shell has closed the overlay already', async () => {
    const request = handshake.requestSelection();
    expect(shell.calls).toEqual(['open_overlay']);
    expect(handshake.resolveSelection(payload({ application: 'Writer', window_title: 'Report' }))).toBe(true);
    await expect(request).resolves.toEqual({
      image: 'iVBORw0KGgo=',
      region: { x: 10, y: 20, width: 300, height: 200, monitor: 0 },
      application: 'Writer',
      windowTitle: 'Report',
      source: 'native',
    });
    // A close now could only close an overlay opened since.
    expect(shell.calls).toEqual(['open_overlay']);
    // settled once: a second broadcast finds no request
    expect(handshake.resolveSelection(payload())).toBe(false);
  });

  it('ends as cancelled after its wait and still asks to close the overlay', async () => {
    const request = handshake.requestSelection();
    let answer: unknown;
    void request.then((value) => (answer = value));
    await vi.advanceTimersByTimeAsync(selectionTimeoutMs - 1);
    expect(answer).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(answer).toEqual({ application: '', windowTitle: '', source: 'none', note: 'selection cancelled' });
    expect(shell.calls).toEqual(['open_overlay', 'close_overlay']);
    expect(handshake.resolveSelection(payload())).toBe(false);
  });

  it('a null payload (the overlay window cancelling its own request) ends it as cancelled', async () => {
    const request = handshake.requestSelection(5000);
    handshake.resolveSelection(null);
    await expect(request).resolves.toMatchObject({ source: 'none', note: 'selection cancelled' });
  });

  it('an earlier settled request leaves a later one waiting when its wait would have run out', async () => {
    const first = handshake.requestSelection();
    handshake.resolveSelection(payload());
    await expect(first).resolves.toMatchObject({ source: 'native' });
    await vi.advanceTimersByTimeAsync(20000);
    const second = handshake.requestSelection();
    let answer: unknown;
    void second.then((value) => (answer = value));
    await vi.advanceTimersByTimeAsync(selectionTimeoutMs - 20000 + 10);
    await settle();
    expect(answer).toBeUndefined();
    expect(handshake.resolveSelection(payload({ window_title: 'later' }))).toBe(true);
    await settle();
    expect(answer).toMatchObject({ windowTitle: 'later', source: 'native' });
  });

  it('a newer request leaves an older one waiting with it: one selection ends both', async () => {
    const first = handshake.requestSelection(1000);
    const second = handshake.requestSelection(5000);
    handshake.resolveSelection(payload({ window_title: 'for the second' }));
    await expect(second).resolves.toMatchObject({ windowTitle: 'for the second' });
    await expect(first).resolves.toMatchObject({ windowTitle: 'for the second' });
    await vi.advanceTimersByTimeAsync(5000);
    expect(shell.calls).toEqual(['open_overlay', 'open_overlay']);
  });

  it('an older request that gives up leaves the overlay to the newer one, which closes it when it gives up', async () => {
    const first = handshake.requestSelection(1000);
    const second = handshake.requestSelection(5000);
    let secondAnswer: unknown;
    void second.then((value) => (secondAnswer = value));
    // the first request's timer fires while the second one waits
    await vi.advanceTimersByTimeAsync(1000);
    await expect(first).resolves.toMatchObject({ source: 'none', note: 'selection cancelled' });
    expect(secondAnswer).toBeUndefined();
    expect(shell.calls).toEqual(['open_overlay', 'open_overlay']);
    await vi.advanceTimersByTimeAsync(4000);
    expect(secondAnswer).toMatchObject({ source: 'none', note: 'selection cancelled' });
    expect(shell.calls).toEqual(['open_overlay', 'open_overlay', 'close_overlay']);
  });

  it('the end of the selection ends every request that waits for it at once, closing nothing', async () => {
    const first = handshake.requestSelection();
    const second = handshake.requestSelection();
    await settle();
    expect(handshake.selectionEnded()).toBe(2);
    await expect(first).resolves.toEqual({ application: '', windowTitle: '', source: 'none', note: 'selection cancelled' });
    await expect(second).resolves.toMatchObject({ source: 'none', note: 'selection cancelled' });
    await vi.advanceTimersByTimeAsync(selectionTimeoutMs);
    expect(shell.calls).toEqual(['open_overlay', 'open_overlay']);
    expect(handshake.selectionEnded()).toBe(0);
  });

  it('an end heard before the shell has answered the request is of an overlay before it', async () => {
    let answerOpen: (value: 'ended' | null) => void = () => undefined;
    shell.bridge.openOverlay.mockImplementationOnce(
      () => new Promise<null>((resolve) => (answerOpen = resolve as (value: 'ended' | null) => void)),
    );
    const request = handshake.requestSelection();
    let answer: unknown;
    void request.then((value) => (answer = value));
    expect(handshake.selectionEnded()).toBe(0);
    await settle();
    expect(answer).toBeUndefined();
    answerOpen(null);
    await settle();
    expect(handshake.selectionEnded()).toBe(1);
    await settle();
    expect(answer).toMatchObject({ source: 'none', note: 'selection cancelled' });
  });

  it('a request for a press whose overlay has come and gone ends at once, opening and closing nothing', async () => {
    shell.bridge.openOverlay.mockResolvedValueOnce('ended' as never);
    const request = handshake.requestSelection(selectionTimeoutMs, { hotkey: true });
    expect(shell.bridge.openOverlay).toHaveBeenCalledWith(true);
    await expect(request).resolves.toMatchObject({ source: 'none', note: 'selection cancelled' });
    await vi.advanceTimersByTimeAsync(selectionTimeoutMs);
    expect(shell.bridge.closeOverlay).not.toHaveBeenCalled();
  });

  it('the older request timing out leaves the newer one waiting for the selection', async () => {
    const first = handshake.requestSelection(1000);
    const second = handshake.requestSelection(5000);
    let secondAnswer: unknown;
    void second.then((value) => (secondAnswer = value));
    await vi.advanceTimersByTimeAsync(1000);
    await expect(first).resolves.toMatchObject({ source: 'none', note: 'selection cancelled' });
    expect(secondAnswer).toBeUndefined();
    expect(handshake.resolveSelection(payload({ window_title: 'for the second' }))).toBe(true);
    await settle();
    expect(secondAnswer).toMatchObject({ windowTitle: 'for the second', source: 'native' });
  });
});

describe('resolveSelection without a request', () => {
  beforeEach(() => vi.useRealTimers());

  it('does nothing, and hands a picture to whoever takes unclaimed ones after the caller is done', async () => {
    const handshake = createSelectionHandshake(fakeBridge().bridge);
    expect(handshake.resolveSelection(payload())).toBe(false);

    const taken: unknown[] = [];
    const end = handshake.onUnclaimedSelection((selection) => taken.push(selection));
    const order: string[] = [];
    handshake.onUnclaimedSelection(() => order.push('handed over'));
    handshake.resolveSelection(payload({ window_title: 'from the tray' }));
    order.push('caller done');
    await settle();
    expect(order).toEqual(['caller done', 'handed over']);
    expect(taken).toEqual([expect.objectContaining({ windowTitle: 'from the tray', source: 'native' })]);

    // null or an empty picture is nothing to take; a request waiting takes precedence
    handshake.resolveSelection(null);
    handshake.resolveSelection(payload({ image: '' }));
    const request = handshake.requestSelection(1000);
    handshake.resolveSelection(payload({ window_title: 'asked for' }));
    await request;
    await settle();
    expect(taken).toHaveLength(1);

    end();
    handshake.resolveSelection(payload());
    await settle();
    expect(taken).toHaveLength(1);
  });
});

describe('requestSelection in a plain browser', () => {
  it('answers the browser capture, or "none" with the browser note', async () => {
    const shell = fakeBridge(false);
    const picked = { image: 'AA', application: 'screen 1', windowTitle: 'Nimra', source: 'browser' as const };
    const capture = vi.fn().mockResolvedValueOnce(picked).mockResolvedValueOnce(null).mockRejectedValueOnce(new Error('no'));
    const handshake = createSelectionHandshake(shell.bridge, capture);
    await expect(handshake.requestSelection()).resolves.toBe(picked);
    const none = { application: '', windowTitle: '', source: 'none', note: browserCaptureNote };
    await expect(handshake.requestSelection()).resolves.toEqual(none);
    await expect(handshake.requestSelection()).resolves.toEqual(none);
    expect(capture).toHaveBeenCalledWith();
    expect(shell.calls).toEqual([]);
  });

  it('without display capture the real browser capture answers none', async () => {
    vi.stubGlobal('navigator', { mediaDevices: {} });
    const handshake = createSelectionHandshake(fakeBridge(false).bridge);
    await expect(handshake.requestSelection()).resolves.toMatchObject({ source: 'none', note: browserCaptureNote });
    vi.unstubAllGlobals();
  });
});

describe('captureInBrowser', () => {
  let stop: ReturnType<typeof vi.fn>;
  let drawn: unknown[];
  let label: string;
  let plays: boolean;
  let context: boolean;

  beforeEach(() => {
    stop = vi.fn();
    drawn = [];
    label = 'Screen 1';
    plays = true;
    context = true;
    const stream = {
      getVideoTracks: () => [{ label }],
      getTracks: () => [{ stop }, { stop }],
    };
    vi.stubGlobal('navigator', { mediaDevices: { getDisplayMedia: vi.fn().mockResolvedValue(stream) } });
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(() =>
      plays ? Promise.resolve() : Promise.reject(new Error('the video did not play')),
    );
    vi.spyOn(HTMLVideoElement.prototype, 'videoWidth', 'get').mockReturnValue(1280);
    vi.spyOn(HTMLVideoElement.prototype, 'videoHeight', 'get').mockReturnValue(720);
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
      if (!context) return null;
      return { drawImage: (...args: unknown[]) => drawn.push([this.width, this.height, ...args.slice(1)]) } as never;
    } as never);
    vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockReturnValue('data:image/png;base64,UE5H');
    document.title = 'Nimra';
  });
  afterEach(() => vi.unstubAllGlobals());

  it('crops a region larger than one pixel each way, else takes the whole frame', async () => {
    await expect(captureInBrowser({ x: 40, y: 30, width: 200, height: 100 })).resolves.toEqual({
      image: 'UE5H',
      region: { x: 40, y: 30, width: 200, height: 100 },
      application: 'Screen 1',
      windowTitle: 'Nimra',
      source: 'browser',
    });
    expect(drawn[0]).toEqual([200, 100, 40, 30, 200, 100, 0, 0, 200, 100]);

    label = '';
    const whole = await captureInBrowser({ x: 40, y: 30, width: 1, height: 100 });
    expect(whole).toMatchObject({ region: { x: 0, y: 0, width: 1280, height: 720 }, application: 'browser share' });
    expect(drawn[1]).toEqual([1280, 720, 0, 0, 1280, 720, 0, 0, 1280, 720]);
    expect(stop).toHaveBeenCalledTimes(4);
  });

  it('answers null when refused or without a 2D context, and stops the share on every path', async () => {
    vi.mocked(navigator.mediaDevices.getDisplayMedia).mockRejectedValueOnce(new DOMException('denied', 'NotAllowedError'));
    await expect(captureInBrowser()).resolves.toBeNull();
    expect(stop).not.toHaveBeenCalled();

    context = false;
    await expect(captureInBrowser()).resolves.toBeNull();
    expect(stop).toHaveBeenCalledTimes(2);

    plays = false;
    await expect(captureInBrowser()).rejects.toThrow('the video did not play');
    expect(stop).toHaveBeenCalledTimes(4);
  });
});
