// The backend's persisted event log, this window's live events, the recorded failures and a
// tab with the backend's raw debug trace; refreshed every four seconds.
import { useEffect, useState } from 'react';
import { api } from '../../core/api';
import { appStore } from '../../core/store';
import { isRecord, readList, readShape, readText, readTexts } from '../../core/types';
import { ActivityTimeline, FilterToolbar, StatCards, type ActivityRecord } from '../kit';
import { useNewestAnswer } from '../usePolling';

export const activityRefreshMs = 4000;
const recordLimit = 200;
const persistedShown = 80;

const tabs = [
  { id: 'timeline', label: 'Timeline' },
  { id: 'debug', label: 'Debug trace' },
];

const failureWords = /fail|error|refus|block/i;

const readRecords = readList(readShape<ActivityRecord>({ id: readText, timestamp: readText, event_type: readText, message: readText }));

/** Records of any type whose message speaks of a failure. */
export function recordedFailures(records: readonly ActivityRecord[]): number {
  return records.filter((r) => failureWords.test(String(r?.message ?? ''))).length;
}

export function ActivityView() {
  const events = appStore((s) => s.events);
  const [records, setRecords] = useState<ActivityRecord[]>([]);
  const [lines, setLines] = useState<string[]>([]);
  const [tab, setTab] = useState('timeline');
  const latestRecords = useNewestAnswer();
  const latestTrace = useNewestAnswer();

  const loadRecords = () => {
    const current = latestRecords.begin();
    api.activity(recordLimit).then(
      (answer) => {
        if (current()) setRecords(readRecords(answer));
      },
      () => undefined,
    );
  };
  const loadTrace = () => {
    const current = latestTrace.begin();
    api.trace().then(
      (answer) => {
        if (current()) setLines(readTexts(isRecord(answer) ? answer.lines : undefined));
      },
      () => undefined,
    );
  };

  // Restarted on mount and on every tab change: the records at once, then on every tick the
  // records and, on the debug tab, the trace (so the trace first comes one tick after the switch).
  useEffect(() => {
    loadRecords();
    const timer = window.setInterval(() => {
      loadRecords();
      if (tab === 'debug') loadTrace();
    }, activityRefreshMs);
    return () => window.clearInterval(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tab]);

  return (
    <div>
      <h1>Activity</h1>
      <p className="subtle">The persisted event log — the same record the agent produced. Nimra does not summarise away the parts that did not work.</p>
      <StatCards
        items={[
          { label: 'Persisted events', value: records.length, hint: `last ${recordLimit}` },
          { label: 'Live this session', value: events.length },
          { label: 'Recorded failures', value: recordedFailures(records), tone: recordedFailures(records) > 0 ? 'warn' : undefined },
          {
            label: 'View',
            value: tab === 'timeline' ? 'Timeline' : 'Debug',
            hint: tab === 'timeline' ? 'readable log' : 'raw stream',
          },
        ]}
      />
      <FilterToolbar
        options={tabs}
        active={tab}
        onActive={setTab}
        count={
          tab === 'timeline'
            ? `showing ${Math.min(records.length, persistedShown)} of ${records.length}`
            : `${lines.length} lines`
        }
      />
      {tab === 'timeline' ? (
        <>
          <h2>Persisted</h2>
          <ActivityTimeline records={records} limit={persistedShown} />
          <h2>Live (this session)</h2>
          <ActivityTimeline events={events} limit={40} />
        </>
      ) : (
        <>
          <h2>Raw stream</h2>
          <pre
            className="mono"
            style={{ background: 'var(--bg-elevated)', padding: 12, borderRadius: 8, overflowX: 'auto', margin: 0 }}
          >
            {lines.length > 0 ? lines.join('\n') : 'waiting for events…'}
          </pre>
        </>
      )}
    </div>
  );
}
