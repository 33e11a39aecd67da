import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, installShell, type FakeShell } from '../surfaces/testing/fakeShell';
import { hintKey, toDesktopRegion } from './RegionOverlay';

async function loadOverlay(shell: FakeShell | null) {
  installShell(shell);
  return (await import('./RegionOverlay')).RegionOverlay;
}

const layer = () => document.querySelector('.select-overlay') as HTMLElement;
const hints = () => Array.from(document.querySelectorAll('.select-overlay__hint')).map((e) => e.textContent);
const box = () => document.querySelector('.select-overlay__box') as HTMLElement | null;

function drag(from: [number, number], to: [number, number]) {
  fireEvent.mouseDown(layer(), { clientX: from[0], clientY: from[1], button: 0 });
  fireEvent.mouseMove(layer(), { clientX: (from[0] + to[0]) / 2, clientY: (from[1] + to[1]) / 2 });
  fireEvent.mouseMove(layer(), { clientX: to[0], clientY: to[1] });
  fireEvent.mouseUp(layer(), { clientX: to[0], clientY: to[1] });
}

/** Runs the frame and settle waits of a capture. */
async function letCaptureRun() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(500);
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => setTimeout(() => cb(0), 16));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete window.__NIMRA_IPC__;
});

describe('toDesktopRegion', () => {
  it.each([
    ['at the origin at 100 %', { x: 10, y: 20, width: 300, height: 200 }, { x: 0, y: 0 }, 1, { x: 10, y: 20, width: 300, height: 200 }],
    ['a desktop starting left of and above the primary monitor', { x: 10, y: 20, width: 300, height: 200 }, { x: -1920, y: -40 }, 1, { x: -1910, y: -20, width: 300, height: 200 }],
    ['at 200 %', { x: 10, y: 20, width: 300, height: 200 }, { x: 100, y: 0 }, 2, { x: 220, y: 40, width: 600, height: 400 }],
    ['fractions round to whole device pixels, edges first', { x: 10.5, y: 0.25, width: 100.25, height: 50 }, { x: 0, y: 0 }, 1.5, { x: 16, y: 0, width: 150, height: 75 }],
    ['a scale the page does not report counts as 1', { x: 1, y: 2, width: 3, height: 4 }, { x: 5, y: 6 }, 0, { x: 6, y: 8, width: 3, height: 4 }],
  ])('%s', (_what, rect, at, scale, want) => {
    expect(toDesktopRegion(rect, at, scale)).toEqual(want);
  });
});

describe('RegionOverlay dragging', () => {
  it('shows the box while dragging in any direction, and refuses rectangles under 8 pixels', async () => {
    const RegionOverlay = await loadOverlay(null);
    const onDone = vi.fn();
    render(<RegionOverlay onDone={onDone} onCancel={vi.fn()} />);
    expect(hints()).toEqual(['Drag to select a region · Esc to cancel']);
    fireEvent.mouseDown(layer(), { clientX: 300, clientY: 400, button: 0 });
    fireEvent.mouseMove(layer(), { clientX: 100, clientY: 250 });
    expect(box()?.style.cssText).toBe('left: 100px; top: 250px; width: 200px; height: 150px;');
    fireEvent.mouseUp(layer(), { clientX: 100, clientY: 250 });
    await letCaptureRun();

    drag([50, 50], [57, 250]);
    expect(hints()).toEqual(['Selection too small — drag a larger area']);
    expect(box()).toBeNull();
    // a moving pointer without a press draws nothing
    fireEvent.mouseMove(layer(), { clientX: 400, clientY: 400 });
    expect(box()).toBeNull();
  });

  it('calls onCancel for Escape, and only for Escape', async () => {
    const RegionOverlay = await loadOverlay(null);
    const onCancel = vi.fn();
    const view = render(<RegionOverlay onDone={vi.fn()} onCancel={onCancel} />);
    fireEvent.keyDown(window, { key: 'Enter' });
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalledTimes(1);
    view.unmount();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});

describe('RegionOverlay in the shell', () => {
  let shell: FakeShell;
  let capture: { resolve: (answer: unknown) => void } | null;

  beforeEach(() => {
    capture = null;
    shell = fakeShell('overlay', {
      capture_region: () => new Promise((resolve) => (capture = { resolve })),
    });
    vi.spyOn(window, 'screenX', 'get').mockReturnValue(-1280);
    vi.spyOn(window, 'screenY', 'get').mockReturnValue(0);
  });

  it.each([
    [7, 8, false],
    [8, 7, false],
    [8, 8, true],
  ])('a %i × %i drag is captured: %s', async (width, height, captured) => {
    const RegionOverlay = await loadOverlay(shell);
    render(<RegionOverlay onDone={vi.fn()} onCancel={vi.fn()} />);
    drag([100, 50], [100 + width, 50 + height]);
    await letCaptureRun();
    const captures = shell.invoked.filter(([command]) => command === 'capture_region');
    if (captured) {
      expect(captures).toEqual([['capture_region', { region: { x: -1180, y: 50, width, height } }]]);
    } else {
      expect(captures).toEqual([]);
      expect(hints()).toEqual(['Selection too small — drag a larger area']);
    }
  });

  it('has the shell picture the desktop rectangle with the layer cleared, then finishes the selection', async () => {
    const RegionOverlay = await loadOverlay(shell);
    const onDone = vi.fn();
    render(<RegionOverlay onDone={onDone} onCancel={vi.fn()} />);
    drag([100, 50], [420, 290]);

    // While the picture is taken nothing of the layer is drawn.
    expect(hints()).toEqual([]);
    expect(box()).toBeNull();
    expect(layer().style.background).toBe('transparent');
    // On mount it asked what lies under the layer: the live desktop here.
    expect(shell.commands()).toEqual(['overlay_backdrop']);
    await letCaptureRun();
    expect(shell.invoked.slice(1)).toEqual([
      ['capture_region', { region: { x: -1180, y: 50, width: 320, height: 240 } }],
    ]);
    expect(document.querySelector('.select-overlay__still')).toBeNull();

    await act(async () => capture!.resolve({ image: 'UE5H', width: 320, height: 240 }));
    await letCaptureRun();
    expect(shell.invoked[2]).toEqual([
      'finish_selection',
      {
        payload: {
          image: 'UE5H',
          region: { x: -1180, y: 50, width: 320, height: 240 },
          application: '',
          window_title: '',
        },
      },
    ]);
    // Busy until the shell closes the window.
    expect(hints()).toEqual(['Capturing…', 'Sending to Nimra…']);
    expect(screen.getByText('Sending to Nimra…').style.cssText).toBe('top: auto; bottom: 24px;');
    expect(layer().style.background).toBe('');
    expect(onDone).not.toHaveBeenCalled();
  });

  it('says so when the capture fails and lets the user try again', async () => {
    const RegionOverlay = await loadOverlay(shell);
    render(<RegionOverlay onDone={vi.fn()} onCancel={vi.fn()} />);
    drag([10, 10], [210, 110]);
    await letCaptureRun();
    await act(async () => capture!.resolve(new Error('screen capture failed: gone')));
    await letCaptureRun();
    expect(hints()).toEqual(['Capture failed']);
    expect(shell.commands()).toEqual(['overlay_backdrop', 'capture_region']);

    // A release left over from a press elsewhere sends nothing again.
    fireEvent.mouseUp(layer(), { clientX: 5, clientY: 5 });
    await letCaptureRun();
    expect(shell.commands()).toEqual(['overlay_backdrop', 'capture_region']);

    drag([10, 10], [18, 18]);
    await letCaptureRun();
    await act(async () => capture!.resolve({ image: 'UE5H' }));
    await letCaptureRun();
    expect(shell.commands()).toEqual(['overlay_backdrop', 'capture_region', 'capture_region', 'finish_selection']);
  });

  it('shows the still picture the shell took under the layer and captures at once, without clearing it', async () => {
    shell.answers.overlay_backdrop = { still: true, image: 'U1RJTEw=' };
    const RegionOverlay = await loadOverlay(shell);
    render(<RegionOverlay onDone={vi.fn()} onCancel={vi.fn()} />);
    await act(async () => undefined);
    const still = document.querySelector('.select-overlay__still') as HTMLElement;
    expect(still).not.toBeNull();
    expect(still.style.backgroundImage).toBe('url("data:image/png;base64,U1RJTEw=")');
    // The picture lies under the layer and carries the tint itself, as its last child: the
    // layer adds none, so no frame can show the tint without the picture under it.
    expect(still.nextElementSibling).toBe(layer());
    expect(still.lastElementChild?.className).toBe('select-overlay__still-tint');
    expect(layer().style.background).toBe('transparent');

    drag([100, 50], [420, 290]);
    // Nothing to clear: the shell cuts the rectangle from the picture.
    expect(hints()).toEqual(['Capturing…', 'Sending to Nimra…']);
    expect(document.querySelector('.select-overlay__still-tint')).not.toBeNull();
    await act(async () => undefined);
    expect(shell.invoked[1]).toEqual(['capture_region', { region: { x: -1180, y: 50, width: 320, height: 240 } }]);
    await act(async () => capture!.resolve({ image: 'UE5H' }));
    await act(async () => undefined);
    expect(shell.commands()).toEqual(['overlay_backdrop', 'capture_region', 'finish_selection']);
  });

  it('shows the picture and its tint only once the picture element has decoded it', async () => {
    // A data address loads after the element is made: shown at once, its tint would dim the
    // shell's dimmed backdrop a second time until the picture is there.
    let decodedNow: () => void = () => undefined;
    const decode = vi.fn(() => new Promise<void>((resolve) => (decodedNow = resolve)));
    Object.defineProperty(HTMLImageElement.prototype, 'decode', { value: decode, configurable: true });
    try {
      shell.answers.overlay_backdrop = { still: true, image: 'U1RJTEw=' };
      const RegionOverlay = await loadOverlay(shell);
      render(<RegionOverlay onDone={vi.fn()} onCancel={vi.fn()} />);
      await act(async () => undefined);
      const still = document.querySelector('.select-overlay__still') as HTMLElement;
      expect(decode).toHaveBeenCalledTimes(1);
      expect(still.style.visibility).toBe('hidden');
      expect(layer().style.background).toBe('transparent');
      await act(async () => decodedNow());
      expect(still.style.visibility).toBe('visible');
      expect(layer().style.background).toBe('transparent');
    } finally {
      delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
    }
  });

  it('adds no tint of its own until the shell has said what lies under it', async () => {
    // The shell's window already shows the dimmed picture: a tint before the page's own
    // picture is there would dim it twice.
    for (const answer of [{ still: true, image: 'U1RJTEw=' }, { still: false }]) {
      let settle: (value: unknown) => void = () => undefined;
      shell.answers.overlay_backdrop = () => new Promise((resolve) => (settle = resolve));
      const RegionOverlay = await loadOverlay(shell);
      render(<RegionOverlay onDone={vi.fn()} onCancel={vi.fn()} />);
      await act(async () => undefined);
      expect(layer().style.background, JSON.stringify(answer)).toBe('transparent');
      expect(hints()).toEqual(['Drag to select a region · Esc to cancel']);
      await act(async () => settle(answer));
      await act(async () => undefined);
      // The tint comes with the picture, or on the layer where there is none.
      expect(layer().style.background, JSON.stringify(answer)).toBe(answer.still ? 'transparent' : '');
      expect(document.querySelector('.select-overlay__still-tint') !== null).toBe(answer.still);
      cleanup();
    }
  });

  it('keeps the live desktop when the shell answers no picture or an unreadable one', async () => {
    for (const answer of [{ still: false }, { still: true }, { still: true, image: 42 }, { still: 'yes', image: 'eA==' }, null]) {
      shell.answers.overlay_backdrop = answer;
      const RegionOverlay = await loadOverlay(shell);
      render(<RegionOverlay onDone={vi.fn()} onCancel={vi.fn()} />);
      await act(async () => undefined);
      expect(document.querySelector('.select-overlay__still'), JSON.stringify(answer)).toBeNull();
      cleanup();
    }
  });
});

describe('RegionOverlay: the hint the window shows before the page', () => {
  let shell: FakeShell;
  const pill = () => document.querySelector('.select-overlay__hint') as HTMLElement;
  let decodedNow: () => void = () => undefined;
  beforeEach(() => {
    shell = fakeShell('overlay');
    Object.defineProperty(HTMLImageElement.prototype, 'decode', {
      value: vi.fn(() => new Promise<void>((resolve) => (decodedNow = resolve))),
      configurable: true,
    });
  });
  afterEach(() => {
    delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
  });

  it('leaves the idle hint to the window until its own picture lies under its own pill', async () => {
    // The shell laid the pill this page draws on the window's backdrop: drawn over it on a clear
    // page, the page's pill would darken its glass.
    shell.answers.overlay_backdrop = () => ({ still: true, image: 'U1RJTEw=', hint: true, hint_key: hintKey(pill()) });
    const RegionOverlay = await loadOverlay(shell);
    render(<RegionOverlay onDone={vi.fn()} onCancel={vi.fn()} />);
    expect(pill().style.visibility).toBe('hidden');
    await act(async () => undefined);
    await act(async () => undefined);
    expect(pill().style.visibility).toBe('hidden');
    await act(async () => decodedNow());
    expect(pill().style.visibility).toBe('');
    // The same key: nothing to picture again.
    expect(shell.commands()).toEqual(['overlay_backdrop']);
    cleanup();

    // Its font still loading, the page waits with its picture, and adds no tint meanwhile:
    // that would dim the window's dimmed backdrop twice.
    let fontsLoaded: () => void = () => undefined;
    const ready = new Promise<void>((resolve) => (fontsLoaded = resolve));
    Object.defineProperty(document, 'fonts', { value: { ready }, configurable: true });
    try {
      render(<RegionOverlay onDone={vi.fn()} onCancel={vi.fn()} />);
      await act(async () => undefined);
      await act(async () => undefined);
      expect(document.querySelector('.select-overlay__still')).toBeNull();
      expect(layer().style.background).toBe('transparent');
      await act(async () => fontsLoaded());
      expect(document.querySelector('.select-overlay__still')).not.toBeNull();
      expect(layer().style.background).toBe('transparent');
      cleanup();
    } finally {
      delete (document as { fonts?: unknown }).fonts;
    }

    // Any other hint is the page's at once, whatever the window shows.
    render(<RegionOverlay onDone={vi.fn()} onCancel={vi.fn()} />);
    await act(async () => undefined);
    expect(pill().style.visibility).toBe('hidden');
    drag([50, 50], [57, 250]);
    expect(hints()).toEqual(['Selection too small — drag a larger area']);
    expect(pill().style.visibility).toBe('');
  });

  it('has its pill pictured, alone, when the shell keeps none or another, and only then shows the picture', async () => {
    for (const kept of [null, '["another look"]']) {
      let pictured: (value: unknown) => void = () => undefined;
      shell = fakeShell('overlay', {
        overlay_backdrop: { still: true, image: 'U1RJTEw=', hint: kept !== null, hint_key: kept },
        overlay_hint: () => new Promise((resolve) => (pictured = resolve)),
      });
      const RegionOverlay = await loadOverlay(shell);
      render(<RegionOverlay onDone={vi.fn()} onCancel={vi.fn()} />);
      await act(async () => undefined);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(100);
      });
      expect(shell.invoked[1], String(kept)).toEqual(['overlay_hint', { area: expect.any(Object), key: hintKey(pill()) }]);
      // Nothing but the pill while it is pictured: no picture, no tint.
      expect(pill().style.visibility).toBe('');
      expect(document.querySelector('.select-overlay__still')).toBeNull();
      expect(layer().style.background).toBe('transparent');
      await act(async () => pictured(null));
      await act(async () => undefined);
      expect(document.querySelector('.select-overlay__still')).not.toBeNull();
      // The shell took its own off: the page's pill stays.
      expect(pill().style.visibility).toBe('');
      cleanup();
    }
  });

});

describe('RegionOverlay: a second drag during a capture', () => {
  it('finishes another rectangle of its own while the first is still being captured', async () => {
    const pictures: ((answer: unknown) => void)[] = [];
    const shell = fakeShell('overlay', { capture_region: () => new Promise((resolve) => pictures.push(resolve)) });
    vi.spyOn(window, 'screenX', 'get').mockReturnValue(0);
    vi.spyOn(window, 'screenY', 'get').mockReturnValue(0);
    const RegionOverlay = await loadOverlay(shell);
    render(<RegionOverlay onDone={vi.fn()} onCancel={vi.fn()} />);
    drag([100, 50], [420, 290]);
    await letCaptureRun();
    expect(shell.commands()).toEqual(['overlay_backdrop', 'capture_region']);

    // the first picture is still under way: the layer takes the next drag all the same
    drag([500, 300], [700, 450]);
    await letCaptureRun();
    const first = { x: 100, y: 50, width: 320, height: 240 };
    const second = { x: 500, y: 300, width: 200, height: 150 };
    expect(shell.invoked.filter(([command]) => command === 'capture_region')).toEqual([
      ['capture_region', { region: first }],
      ['capture_region', { region: second }],
    ]);

    await act(async () => pictures[1]({ image: 'U0VDT05E' }));
    await letCaptureRun();
    await act(async () => pictures[0]({ image: 'RklSU1Q=' }));
    await letCaptureRun();
    const finished = shell.invoked.filter(([command]) => command === 'finish_selection').map(([, args]) => args);
    expect(finished).toEqual([
      { payload: { image: 'U0VDT05E', region: second, application: '', window_title: '' } },
      { payload: { image: 'RklSU1Q=', region: first, application: '', window_title: '' } },
    ]);
  });
});

describe('RegionOverlay in a plain browser', () => {
  it('crops the shared screen to the rectangle and hands the selection to onDone', async () => {
    const stop = vi.fn();
    vi.stubGlobal('navigator', {
      mediaDevices: {
        getDisplayMedia: vi.fn().mockResolvedValue({ getVideoTracks: () => [{ label: '' }], getTracks: () => [{ stop }] }),
      },
    });
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ drawImage: vi.fn() } as never);
    vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockReturnValue('data:image/png;base64,QUJD');
    const RegionOverlay = await loadOverlay(null);
    const onDone = vi.fn();
    render(<RegionOverlay onDone={onDone} onCancel={vi.fn()} />);
    drag([20, 30], [120, 90]);
    await letCaptureRun();
    expect(onDone).toHaveBeenCalledWith(
      expect.objectContaining({ image: 'QUJD', region: { x: 20, y: 30, width: 100, height: 60 }, source: 'browser' }),
    );
    expect(stop).toHaveBeenCalled();
  });

  it('without display capture says it could not capture and stays open', async () => {
    vi.stubGlobal('navigator', { mediaDevices: {} });
    const RegionOverlay = await loadOverlay(null);
    const onDone = vi.fn();
    render(<RegionOverlay onDone={onDone} onCancel={vi.fn()} />);
    drag([20, 30], [28, 38]);
    await letCaptureRun();
    expect(hints()).toEqual(['Could not capture the screen in the browser']);
    expect(onDone).not.toHaveBeenCalled();
  });
});
