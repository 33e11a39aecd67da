// Stand-in for the region-selection handshake until the selection overlay lands: no window
// can be asked for a region yet, so every request ends at once as cancelled and a selection
// event settles nothing. The store and the app root call these two names; the real module
// replaces this one.
import type { Selection, SelectionPayload } from '../types';

export const selectionTimeoutMs = 90000;

export async function requestSelection(waitMs: number = selectionTimeoutMs): Promise<Selection> {
  void waitMs;
  return { application: '', windowTitle: '', source: 'none', note: 'selection cancelled' };
}

export function resolveSelection(payload: SelectionPayload | null): void {
  void payload;
}
