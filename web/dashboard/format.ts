// Small text helpers the dashboard views share: local times and counts written out.

/** A date-time text as the user's local date and time; "—" when there is none. */
export function localDateTime(text: string | null | undefined): string {
  if (!text) return '—';
  const date = new Date(text);
  // A text the date parser cannot read is shown as it came rather than as "Invalid Date".
  return Number.isNaN(date.getTime()) ? text : date.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
}

/** A date-time text as the user's local time of day. */
export function localTime(text: string | null | undefined): string {
  if (!text) return '';
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleTimeString();
}

/** "1 task", "2 tasks": the noun gets an "s" unless there is exactly one. */
export function counted(n: number, noun: string, plural = `${noun}s`): string {
  return `${n} ${n === 1 ? noun : plural}`;
}

/** The toolbar's "shown of total" text. */
export function shownOf(shown: number, total: number): string {
  return `${shown} of ${total}`;
}

/** The first n characters of a text; long texts in lists are cut without an ellipsis. */
export function cut(text: string | null | undefined, n: number): string {
  return Array.from(text ?? '')
    .slice(0, n)
    .join('');
}

/** Lists from the backend are read defensively: anything else counts as empty. */
export function listOf<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

/**
 * An error's text form, as a list's load failure shows it: "Error: " and the message for any
 * error object (the backend's included), the plain text of anything else.
 */
export function errorForm(failure: unknown): string {
  return failure instanceof Error ? `Error: ${failure.message}` : String(failure);
}

/** The text to show for a failure: an error's message, else its text form. */
export { errorText } from '../core/api';

/**
 * A provider's status text that reports it working, for every view that shows providers.
 * Whole words only: "unavailable" and "disconnected" contain the words but say the opposite,
 * as does a "not" in front.
 */
export function providerWorking(status: string): boolean {
  return /(?<!\bnot )\b(connected|available)\b/.test(status);
}
