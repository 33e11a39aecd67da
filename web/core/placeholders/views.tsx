// Stand-ins for the window views that have not landed yet. Each shows its window's outer
// layout class and says plainly that the view is missing; the router swaps in the real view
// as it arrives.
import { useEffect } from 'react';
import type { Selection } from '../types';

function Missing({ what }: { what: string }) {
  return (
    <div className="notice" data-placeholder={what}>
      The {what} is not built yet.
    </div>
  );
}

export function DotWindow() {
  return (
    <div className="dot-shell" data-placeholder="dot view" title="The dot view is not built yet.">
      <div className="dot" role="img" aria-label="The dot view is not built yet.">
        <span className="dot__glyph">●</span>
      </div>
    </div>
  );
}

export function PanelWindow() {
  return (
    <div className="panel">
      <div className="panel__header">
        <span className="panel__title">Nimra</span>
      </div>
      <div className="panel__body">
        <Missing what="quick-ask panel" />
      </div>
    </div>
  );
}

/** Without the selection overlay there is nothing to drag: any click or Escape cancels. */
export function RegionOverlay({ onCancel }: { onDone: (selection: Selection) => void; onCancel: () => void }) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onCancel();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onCancel]);
  return (
    <div className="select-overlay" data-placeholder="region overlay" onMouseDown={onCancel}>
      <div className="select-overlay__hint">Region selection is not built yet · Esc to cancel</div>
    </div>
  );
}
