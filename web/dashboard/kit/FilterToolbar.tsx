// The search field, filter pills and count above a dashboard list.
import type { ReactNode } from 'react';

export interface FilterOption {
  id: string;
  label: string;
}

export function FilterToolbar({
  query,
  onQuery,
  placeholder,
  options,
  active,
  onActive,
  count,
  right,
}: {
  query?: string;
  onQuery?: (text: string) => void;
  placeholder?: string;
  options: readonly FilterOption[];
  active: string;
  onActive: (id: string) => void;
  count?: string;
  right?: ReactNode;
}) {
  return (
    <div className="skills__toolbar">
      {onQuery ? (
        <input
          className="skills__search"
          type="search"
          placeholder={placeholder || 'Search…'}
          value={query ?? ''}
          onChange={(event) => onQuery(event.target.value)}
        />
      ) : null}
      {options.map((option) => {
        const on = option.id === active;
        return (
          <button
            type="button"
            key={option.id}
            className={on ? 'skills__filter skills__filter--active' : 'skills__filter'}
            aria-pressed={on}
            onClick={() => onActive(option.id)}
          >
            {option.label}
          </button>
        );
      })}
      {right ?? null}
      {count ? <span className="skills__count">{count}</span> : null}
    </div>
  );
}
