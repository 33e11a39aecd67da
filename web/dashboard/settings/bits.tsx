// Small pieces that the settings, security and doctor views repeat many times over: a dim
// paragraph, a monospace line, a toned chip and a plain table. Kept as calls, not components,
// because the script has a size budget and these appear dozens of times.
import { createElement, type ReactNode } from 'react';

export const sub = (...children: ReactNode[]) => createElement('p', { className: 'subtle' }, ...children);
export const mono = (...children: ReactNode[]) => createElement('div', { className: 'mono' }, ...children);
export const chip = (tone: string, text: ReactNode) => <span className={`chip chip--${tone}`}>{text}</span>;

/** A table with an optional head row; each row is its key and its cells. */
export function table(head: readonly string[] | null, rows: readonly [string | number, ReactNode[]][]) {
  return (
    <table className="table">
      {head ? (
        <thead>
          <tr>
            {head.map((h) => (
              <th key={h}>{h}</th>
            ))}
          </tr>
        </thead>
      ) : null}
      <tbody>
        {rows.map(([key, cells]) => (
          <tr key={key}>{cells.map((cell, i) => createElement('td', { key: i }, cell))}</tr>
        ))}
      </tbody>
    </table>
  );
}
