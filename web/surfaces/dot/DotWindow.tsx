// The always-on dot: the assistant's status at a glance, pending approvals and an offline
// mark. A press drags the window (the shell moves it and saves each place); a press that
// ends where it began opens or closes the quick-ask panel.
import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from 'react';
import '../../ui/styles';
import { shellBridge, type OutlinePart } from '../../core/bridge';
import { appStore } from '../../core/store';
import {
  dotClassName,
  dotGlyph,
  dotTooltip,
  dragThreshold,
  offlineBadgeColour,
  returnToIdleMs,
  settlingStatuses,
  travel,
} from './dotModel';

// Where each badge lies in the window, by layout: the dot's breathing and hover scale are left
// out, as they are from the circle the shell cuts the window to.
function badgeParts(dot: HTMLElement): OutlinePart[] {
  return Array.from(dot.querySelectorAll<HTMLElement>('.dot__badge')).map((badge) => {
    let x = 0;
    let y = 0;
    for (let at: HTMLElement | null = badge; at; at = at.offsetParent as HTMLElement | null) {
      x += at.offsetLeft;
      y += at.offsetTop;
    }
    return { x, y, width: badge.offsetWidth, height: badge.offsetHeight, radius: badge.offsetHeight / 2 };
  });
}

interface Press {
  x: number;
  y: number;
  dragging: boolean;
}

export function DotWindow() {
  const dotStatus = appStore((s) => s.dotStatus);
  const dotDetail = appStore((s) => s.dotDetail);
  const approvals = appStore((s) => s.approvals);
  const connected = appStore((s) => s.connected);

  const [shown, setShown] = useState('IDLE');
  const press = useRef<Press | null>(null);
  const dot = useRef<HTMLDivElement>(null);
  const pending = approvals.length;

  // Without a compositing manager the shell cuts the window to the circle; the badges that
  // stand out of it are told to the shell whenever they change, so they are not cut away.
  useLayoutEffect(() => {
    if (shellBridge.isNative && dot.current) void shellBridge.setOutlineParts(badgeParts(dot.current));
  }, [pending, connected]);

  // The store keeps its status; only what the dot shows goes back to idle.
  useEffect(() => {
    setShown(dotStatus);
    if (!settlingStatuses.has(dotStatus)) return;
    const timer = setTimeout(() => setShown('IDLE'), returnToIdleMs);
    return () => clearTimeout(timer);
  }, [dotStatus]);

  useEffect(() => {
    document.body.classList.add('transparent');
    // Placing the window is the shell's work; the page only notes what was restored.
    void shellBridge.loadDotPosition().then((position) => {
      if (shellBridge.isNative) console.debug('restored dot position', position);
    });
  }, []);

  function onMouseDown(event: MouseEvent) {
    if (event.button !== 0) return;
    press.current = { x: event.screenX, y: event.screenY, dragging: false };
    if (shellBridge.isNative) void shellBridge.startDragging();
  }

  function onMouseMove(event: MouseEvent) {
    const current = press.current;
    if (!current || current.dragging) return;
    if (travel(current, { x: event.screenX, y: event.screenY }) >= dragThreshold) current.dragging = true;
  }

  function onMouseUp(event: MouseEvent) {
    const current = press.current;
    press.current = null;
    if (!current || current.dragging) return;
    if (travel(current, { x: event.screenX, y: event.screenY }) < dragThreshold) void shellBridge.togglePanel();
  }

  const tooltip = dotTooltip(shown, dotDetail);

  return (
    <div className="dot-shell" title={tooltip} onMouseDown={onMouseDown} onMouseMove={onMouseMove} onMouseUp={onMouseUp}>
      <div ref={dot} className={dotClassName(shown)} role="button" aria-label={tooltip}>
        <span className="dot__glyph">{dotGlyph(shown)}</span>
        {pending > 0 && <span className="dot__badge">{pending}</span>}
        {!connected && (
          // Below the count rather than over it, so both stay readable.
          <span className="dot__badge" style={{ background: offlineBadgeColour, top: 'auto', bottom: -4 }}>
            ·
          </span>
        )}
      </div>
    </div>
  );
}
