// The dimmed layer on which the user drags a rectangle of the screen. Inside the shell it
// covers the whole desktop in the overlay window and has the shell take the picture; in a
// plain browser it lies over the page and the page captures a shared screen itself.
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import '../ui/styles';
import { shellBridge } from '../core/bridge';
import type { Region, Selection } from '../core/types';
import { captureInBrowser, minRegionSize, type Rect } from './selection';
import { colourBytes, settledPicture } from './settledPicture';

export const idleHint = 'Drag to select a region · Esc to cancel';
export const tooSmallHint = 'Selection too small — drag a larger area';
export const capturingHint = 'Capturing…';
export const captureFailedHint = 'Capture failed';
export const browserFailedHint = 'Could not capture the screen in the browser';
/** How long the compositor gets to show what lies beneath once the layer draws nothing. */
export const layerClearMs = 120;

export interface RegionOverlayProps {
  onDone: (selection: Selection) => void;
  onCancel: () => void;
}

/** The dragged rectangle between two pointer positions, in client pixels. */
export function rectBetween(origin: { x: number; y: number }, pointer: { x: number; y: number }): Rect {
  return {
    x: Math.min(origin.x, pointer.x),
    y: Math.min(origin.y, pointer.y),
    width: Math.abs(pointer.x - origin.x),
    height: Math.abs(pointer.y - origin.y),
  };
}

/**
 * A rectangle of the overlay's client area as the desktop region that the shell captures: the
 * window stands at `screen` (its position in CSS pixels) and `scale` device pixels make one
 * CSS pixel. With the overlay at 0, 0 on a display at 100 % both are the same rectangle.
 */
export function toDesktopRegion(rect: Rect, screen: { x: number; y: number }, scale: number): Region {
  const factor = Number.isFinite(scale) && scale > 0 ? scale : 1;
  const left = Math.round((screen.x + rect.x) * factor);
  const top = Math.round((screen.y + rect.y) * factor);
  const right = Math.round((screen.x + rect.x + rect.width) * factor);
  const bottom = Math.round((screen.y + rect.y + rect.height) * factor);
  return { x: left, y: top, width: right - left, height: bottom - top };
}

function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => resolve());
    else setTimeout(resolve, 16);
  });
}

/** Once the element's own picture is loaded and decoded, so that it paints in its next frame. */
async function elementDecoded(picture: HTMLImageElement | null): Promise<void> {
  if (!picture || typeof picture.decode !== 'function') return;
  try {
    await picture.decode();
  } catch {
    // Shown anyway; at worst its first frame is drawn before the picture.
  }
}

/**
 * What the idle hint pill is drawn with: its text, font, colours, place and scale, the page's
 * size and the engine. The shell keeps a picture of the pill under this key and lays it on
 * the next overlay's backdrop, so it is on screen from that overlay's first frame; another
 * key (a theme, a scale, a screen of another size) has the page picture its pill again.
 */
export function hintKey(pill: HTMLElement): string {
  const style = getComputedStyle(pill);
  const r = pill.getBoundingClientRect();
  return JSON.stringify([
    pill.textContent,
    style.font,
    style.color,
    style.backgroundColor,
    style.borderTopColor,
    style.borderTopWidth,
    style.borderRadius,
    style.padding,
    [r.left, r.top, r.width, r.height],
    window.devicePixelRatio,
    [window.innerWidth, window.innerHeight],
    navigator.userAgent,
  ]);
}

/** The pill's box in device pixels of the overlay, a pixel clear of it on every side. */
export function hintArea(pill: HTMLElement): Region {
  const r = pill.getBoundingClientRect();
  const scale = Number.isFinite(window.devicePixelRatio) && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
  const left = Math.floor(r.left * scale) - 1;
  const top = Math.floor(r.top * scale) - 1;
  return {
    x: left,
    y: top,
    width: Math.ceil(r.right * scale) + 1 - left,
    height: Math.ceil(r.bottom * scale) + 1 - top,
  };
}

async function layerCleared(): Promise<void> {
  await nextFrame();
  await nextFrame();
  await new Promise((resolve) => setTimeout(resolve, layerClearMs));
}

export function RegionOverlay({ onDone, onCancel }: RegionOverlayProps) {
  const [rect, setRect] = useState<Rect | null>(null);
  const [busy, setBusy] = useState(false);
  const [hint, setHint] = useState(idleHint);
  // While the picture is taken the layer draws nothing, so that neither its tint nor the box
  // ends up in the picture.
  const [picturing, setPicturing] = useState(0);
  // Without a compositing manager the shell shows a picture of the screen taken before the
  // overlay opened, and cuts the selection from it: nothing of the layer can end up in it.
  const [still, setStill] = useState<string | null>(null);
  // The picture stays hidden until its element has loaded and decoded it: a data address loads
  // asynchronously, and the tint painted over a picture not yet there would dim the shell's
  // already dimmed backdrop twice.
  const [stillShown, setStillShown] = useState(false);
  const stillPicture = useRef<HTMLImageElement>(null);
  // Inside the shell the window shows the dimmed picture as its own background from the moment
  // it maps; until the shell has said which backdrop it shows, the layer adds no tint of its
  // own, or that picture would be dimmed twice.
  const [backdropKnown, setBackdropKnown] = useState(!shellBridge.isNative);
  // The window may show this page's idle hint already, laid on its backdrop from the map.
  // Drawn again over a clear page it would lie over itself, its glass darker: the page's own
  // idle pill waits until its own picture is under it, or until the shell says it shows none
  // (null: not known yet).
  const [shellHint, setShellHint] = useState<boolean | null>(shellBridge.isNative ? null : false);
  // The page's pill is being pictured for the next overlays: it alone is drawn.
  const [picturingHint, setPicturingHint] = useState(false);
  const hintPill = useRef<HTMLDivElement>(null);
  const idleNow = useRef(true);
  const stillRef = useRef(false);
  const origin = useRef<{ x: number; y: number } | null>(null);
  const current = useRef<Rect | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const mounted = useRef(true);
  const handlers = useRef({ onDone, onCancel });
  useEffect(() => {
    handlers.current = { onDone, onCancel };
  });

  useEffect(() => {
    if (!shellBridge.isNative) return;
    let live = true;
    void shellBridge.overlayBackdrop().then(async ({ image, hint: shown, keepsHint, hintKey: kept }) => {
      if (!live) return;
      if (image) stillRef.current = true;
      setShellHint(shown);
      // With a picture the layer's tint comes with it (set together below): a tint of the
      // layer's own before then would dim the window's dimmed backdrop twice.
      if (!image) setBackdropKnown(true);
      // The shell keeps no picture of this pill, or one of another look: the pill is pictured
      // now, before the still picture is drawn under it, while nothing else is.
      const pill = keepsHint ? hintPill.current : null;
      // Measured as drawn in its own font, which may still be loading.
      if (pill && document.fonts?.ready) await document.fonts.ready;
      if (!live) return;
      if (pill && idleNow.current && hintKey(pill) !== kept) {
        setPicturingHint(true);
        try {
          await nextFrame();
          await nextFrame();
          const drawn = hintPill.current;
          if (live && drawn && idleNow.current) {
            await shellBridge.overlayHint({ area: hintArea(drawn), key: hintKey(drawn) });
            // The shell has taken its own off: the page draws the hint.
            if (live) setShellHint(false);
          }
        } finally {
          if (live) setPicturingHint(false);
        }
        if (!live) return;
      }
      if (image) {
        setStill(image);
        setBackdropKnown(true);
      }
    });
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (!still) return;
    let live = true;
    void elementDecoded(stillPicture.current).then(() => {
      if (live) setStillShown(true);
    });
    return () => {
      live = false;
    };
  }, [still]);

  useEffect(() => {
    mounted.current = true;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') handlers.current.onCancel();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      mounted.current = false;
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  function show(next: Rect | null) {
    current.current = next;
    setRect(next);
  }

  async function picture<T>(take: () => Promise<T>): Promise<T> {
    setPicturing((n) => n + 1);
    try {
      await layerCleared();
      return await take();
    } finally {
      if (mounted.current) setPicturing((n) => n - 1);
    }
  }

  async function finish(done: Rect) {
    if (done.width < minRegionSize || done.height < minRegionSize) {
      setHint(tooSmallHint);
      show(null);
      return;
    }
    setBusy(true);
    setHint(capturingHint);
    if (shellBridge.isNative) {
      const region = toDesktopRegion(done, { x: window.screenX, y: window.screenY }, window.devicePixelRatio);
      const border = box.current ? colourBytes(getComputedStyle(box.current).borderTopColor) : null;
      const image = stillRef.current
        ? await shellBridge.captureRegion(region)
        : await picture(() => settledPicture(() => shellBridge.captureRegion(region), border));
      if (!image) {
        if (!mounted.current) return;
        setHint(captureFailedHint);
        setBusy(false);
        return;
      }
      // The overlay stays busy until the shell closes its window.
      void shellBridge.finishSelection({ image, region, application: '', window_title: '' });
      return;
    }
    let selection: Selection | null;
    try {
      selection = await picture(() => captureInBrowser(done));
    } catch {
      selection = null;
    }
    if (!mounted.current) return;
    if (!selection) {
      setHint(browserFailedHint);
      setBusy(false);
      return;
    }
    handlers.current.onDone(selection);
  }

  function onMouseDown(event: MouseEvent) {
    if (event.button !== 0) return;
    origin.current = { x: event.clientX, y: event.clientY };
    show({ x: event.clientX, y: event.clientY, width: 0, height: 0 });
  }

  function onMouseMove(event: MouseEvent) {
    if (!origin.current) return;
    show(rectBetween(origin.current, { x: event.clientX, y: event.clientY }));
  }

  function onMouseUp() {
    // Only a drag that began on the layer ends here: a release left over from a press
    // elsewhere must not send an earlier rectangle again.
    const done = origin.current ? current.current : null;
    origin.current = null;
    if (done) void finish(done);
  }

  const hidden = picturing > 0;
  const untinted = hidden || !backdropKnown;
  idleNow.current = hint === idleHint && !busy && !rect;
  const pillOverShellHint = idleNow.current && shellHint !== false && !stillShown && !picturingHint;
  return (
    <>
      {still && (
        <div
          className="select-overlay__still"
          style={{
            backgroundImage: `url("data:image/png;base64,${still}")`,
            visibility: stillShown ? 'visible' : 'hidden',
          }}
        >
          {/* Decoded as it is painted, in the same frame as its tint: a background image may
              be decoded frames later. */}
          <img
            ref={stillPicture}
            className="select-overlay__still-picture"
            alt=""
            decoding="sync"
            src={`data:image/png;base64,${still}`}
            style={{ display: 'block', width: '100%', height: '100%' }}
          />
          {/* The tint over the picture is painted with it, in the same layer: as a layer of
              its own, a plain colour reaches the screen at once, while the picture's tiles
              may come frames later, and for those frames the tint over the shell's dimmed
              backdrop darkens the screen twice. */}
          <div className="select-overlay__still-tint" />
        </div>
      )}
      <div
        className="select-overlay"
        style={untinted || still || picturingHint ? { background: 'transparent' } : undefined}
        onMouseDown={onMouseDown}
        onMouseMove={onMouseMove}
        onMouseUp={onMouseUp}
      >
        {!hidden && (
          <>
            <div
              ref={hintPill}
              className="select-overlay__hint"
              style={pillOverShellHint ? { visibility: 'hidden' } : undefined}
            >
              {hint}
            </div>
            {rect && (
              <div
                ref={box}
                className="select-overlay__box"
                style={{ left: rect.x, top: rect.y, width: rect.width, height: rect.height }}
              />
            )}
            {busy && (
              <div className="select-overlay__hint" style={{ top: 'auto', bottom: 24 }}>
                Sending to Nimra…
              </div>
            )}
          </>
        )}
      </div>
    </>
  );
}
