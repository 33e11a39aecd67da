// A row of numbered summary cards.
import type { ReactNode } from 'react';

export type StatTone = 'ok' | 'warn' | 'danger' | 'accent';

export interface StatItem {
  label: string;
  value: ReactNode;
  hint?: ReactNode;
  tone?: StatTone;
}

const toneColour: Record<StatTone, string> = {
  ok: 'var(--ok)',
  warn: 'var(--warn)',
  danger: 'var(--danger)',
  accent: 'var(--accent)',
};

export function StatCards({ items }: { items: readonly StatItem[] }) {
  return (
    <div className="cards">
      {items.map((item) => (
        <div className="card" key={item.label}>
          <div className="card__label">{item.label}</div>
          <div className="card__value" style={item.tone ? { color: toneColour[item.tone] } : undefined}>
            {item.value}
          </div>
          {item.hint !== undefined && item.hint !== null && item.hint !== '' ? <div className="subtle">{item.hint}</div> : null}
        </div>
      ))}
    </div>
  );
}
