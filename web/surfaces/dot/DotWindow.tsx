// The always-on dot: the assistant's status at a glance, pending approvals and an offline
// mark. A press drags the window (the shell moves it and saves each place); a press that
// ends where it began opens or closes the quick-ask panel.
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import '../../ui/styles';
import { shellBridge } from '../../core/bridge';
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
      <div className={dotClassName(shown)} role="button" aria-label={tooltip}>
        <span className="dot__glyph">{dotGlyph(shown)}</span>
        {approvals.length > 0 && <span className="dot__badge">{approvals.length}</span>}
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
