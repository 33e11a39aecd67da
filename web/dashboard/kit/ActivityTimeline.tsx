// The shared timeline of the dashboard: either the backend's persisted event log (in the order
// received) or this window's live events (newest first), only the event types worth reading.
import type { BackendEvent } from '../../core/types';
import { localTime } from '../format';

export const timelineEventTypes: ReadonlySet<string> = new Set([
  'task_received',
  'context_built',
  'plan_created',
  'decision',
  'approval_required',
  'approval_resolved',
  'execution_started',
  'tool_completed',
  'verification',
  'memory_written',
  'research_progress',
  'shadow_plan',
  'completed',
  'failed',
  'killed',
  'automation_run',
]);

/** One entry of the persisted event log (GET /activity). */
export interface ActivityRecord {
  id: string;
  timestamp: string;
  event_type: string;
  message: string;
}

interface Row {
  key: string;
  time: string;
  type: string;
  text: string;
}

export const emptyTimelineText = 'No activity yet. Ask Nimra to do something and it will show up here.';

export function timelineRows(records: readonly ActivityRecord[] | undefined, events: readonly BackendEvent[] | undefined, limit = 60): Row[] {
  const keep = Math.max(0, limit);
  if (records) {
    const shown = records.filter((r) => r && timelineEventTypes.has(r.event_type));
    return shown.slice(shown.length - Math.min(keep, shown.length)).map((r) => ({
      key: String(r.id),
      time: r.timestamp,
      type: r.event_type,
      text: r.message ?? '',
    }));
  }
  const live = (events ?? []).filter((e) => e && timelineEventTypes.has(e.type));
  return live
    .slice(live.length - Math.min(keep, live.length))
    .reverse()
    .map((e) => ({ key: String(e.sequence), time: e.timestamp, type: e.type, text: e.message ?? '' }));
}

export function ActivityTimeline({
  records,
  events,
  limit = 60,
}: {
  records?: readonly ActivityRecord[];
  events?: readonly BackendEvent[];
  limit?: number;
}) {
  const rows = timelineRows(records, events, limit);
  if (rows.length === 0) return <div className="notice">{emptyTimelineText}</div>;
  return (
    <div className="timeline">
      {rows.map((row) => (
        <div className="timeline__row" key={row.key}>
          <span className="timeline__time">{localTime(row.time)}</span>
          <span>
            <strong style={{ color: 'var(--text-dim)' }}>{row.type}</strong>
            {row.text ? ` — ${row.text}` : null}
          </span>
        </div>
      ))}
    </div>
  );
}
