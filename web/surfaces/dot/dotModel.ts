// What the always-on dot shows for each assistant status: a glyph, a colour modifier and the
// tooltip text; and when a press on it counts as a click.
import { statusLabel } from '../../ui/statusLabel';

export const dotGlyphs: Readonly<Record<string, string>> = {
  IDLE: '●',
  LISTENING: '◉',
  THINKING: '◌',
  EXECUTING: '↻',
  APPROVAL_REQUIRED: '!',
  COMPLETED: '✓',
  ERROR: '×',
  KILLED: '×',
};

export const dotClasses: Readonly<Record<string, string>> = {
  LISTENING: 'dot--listening',
  THINKING: 'dot--thinking',
  EXECUTING: 'dot--executing',
  APPROVAL_REQUIRED: 'dot--approval',
  COMPLETED: 'dot--completed',
  ERROR: 'dot--error',
  KILLED: 'dot--killed',
};

/** Statuses that the dot shows for a moment before it goes back to idle. */
export const settlingStatuses: ReadonlySet<string> = new Set(['COMPLETED', 'ERROR', 'KILLED']);
export const returnToIdleMs = 2600;
/** Horizontal plus vertical travel, in screen pixels, from which a press is a drag. */
export const dragThreshold = 6;
export const offlineBadgeColour = '#6b7280';

export function dotGlyph(status: string): string {
  return Object.hasOwn(dotGlyphs, status) ? dotGlyphs[status] : '';
}

export function dotClassName(status: string): string {
  return Object.hasOwn(dotClasses, status) ? `dot ${dotClasses[status]}` : 'dot';
}

/** The status text, with what the assistant is doing while it works or thinks. */
export function dotTooltip(status: string, detail: string): string {
  const label = statusLabel(status) ?? '';
  if ((status === 'EXECUTING' || status === 'THINKING') && detail) return `${label} — ${detail}`;
  return label;
}

export function travel(from: { x: number; y: number }, to: { x: number; y: number }): number {
  return Math.abs(to.x - from.x) + Math.abs(to.y - from.y);
}
