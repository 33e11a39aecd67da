// Texts of the quick-ask panel that follow from the store: the status chip in its header and
// the message that push-to-talk sends.
import { statusLabel } from '../../ui/statusLabel';

const working = (status: string) => status === 'EXECUTING' || status === 'THINKING';

export function panelChip(connected: boolean, status: string, detail: string): string {
  if (!connected) return 'reconnecting';
  if (detail && working(status)) return detail;
  return statusLabel(status) ?? '';
}

export function panelChipTooltip(connected: boolean, status: string, detail: string, connectionDetail: string): string {
  if (connected && detail) return `${statusLabel(status) ?? ''} — ${detail}`;
  return connectionDetail;
}

/** What was typed, then what was said. */
export function pushToTalkMessage(composerText: string, transcript: string): string {
  const typed = composerText.trim();
  return typed ? `${typed} ${transcript}` : transcript;
}
