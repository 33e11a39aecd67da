// Human texts of the assistant's status and the glyphs of plan-step states, shared by the dot,
// the panel and the chat window.

const statusTexts: Readonly<Record<string, string>> = {
  IDLE: 'Nimra is ready',
  LISTENING: 'Nimra is listening',
  THINKING: 'Nimra is thinking',
  EXECUTING: 'Nimra is working on your computer',
  APPROVAL_REQUIRED: 'Nimra needs your approval',
  COMPLETED: 'Done',
  ERROR: 'Nimra hit an error',
  KILLED: 'Stopped',
};

/** The text of an assistant status, or undefined for a status this build does not know. */
export function statusLabel(status: string): string | undefined {
  return Object.hasOwn(statusTexts, status) ? statusTexts[status] : undefined;
}

export const planStepGlyphs: Readonly<Record<string, string>> = {
  PENDING: '○',
  RUNNING: '◐',
  COMPLETED: '✓',
  FAILED: '×',
  SKIPPED: '–',
  BLOCKED: '⛔',
  WAITING_APPROVAL: '!',
};

/** The glyph of a plan step's status; an unknown status shows as pending. */
export function planStepGlyph(status: string): string {
  return Object.hasOwn(planStepGlyphs, status) ? planStepGlyphs[status] : '○';
}
