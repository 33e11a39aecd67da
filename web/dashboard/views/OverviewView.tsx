// The dashboard's landing section: level, summary cards, providers, work in progress and the
// latest live events, all from this window's store.
import { appStore } from '../../core/store';
import { readList, readNumberOr, readShape, readText } from '../../core/types';
import { providerWorking } from '../format';
import { ActivityTimeline, LevelCard, RecordCard, StatCards } from '../kit';
import { usePolling } from '../usePolling';

export const overviewRefreshMs = 5000;

interface InProgress {
  id: string;
  title: string;
  progress: number;
}

// A damaged entry (null, a title that is an object) shows as an empty card, never as
// "[object Object]" or the section's failure notice.
const readInProgress = readList(readShape<InProgress>({ id: readText, title: readText, progress: readNumberOr(0) }));

function record(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

export function OverviewView() {
  const summary = record(appStore((s) => s.dashboard));
  const events = appStore((s) => s.events);
  const refreshDashboard = appStore((s) => s.refreshDashboard);
  usePolling(() => void refreshDashboard(), overviewRefreshMs);

  const tasks = record(summary.tasks);
  const byStatus = record(tasks.by_status);
  const open = count(byStatus.PENDING) + count(byStatus.PLANNING) + count(byStatus.IN_PROGRESS);
  const completed = count(byStatus.COMPLETED);
  const inProgress = readInProgress(tasks.in_progress);
  const automations = record(summary.automations);
  const pending = count(record(summary.approvals).pending);
  const memory = record(summary.memory);
  const providers = Object.entries(record(summary.providers));

  return (
    <div>
      <h1>Nimra</h1>
      <p className="subtle">An AI that doesn&apos;t just answer you. It works for you.</p>
      <LevelCard />
      <StatCards
        items={[
          { label: 'Tasks today', value: count(tasks.total), hint: `${open} open · ${completed} completed` },
          { label: 'Automations', value: count(automations.active), hint: `${count(automations.total)} total` },
          {
            label: 'Approvals',
            value: pending,
            hint: pending > 0 ? 'waiting on you' : 'nothing waiting',
            tone: pending > 0 ? 'warn' : undefined,
          },
          { label: 'Memories', value: count(memory.total), hint: text(memory.store) },
        ]}
      />
      <h2>Providers</h2>
      <div className="chip-row">
        {providers.map(([name, status]) => {
          const word = String(status);
          return (
            <span key={name} className={providerWorking(word) ? 'chip chip--ok' : 'chip chip--warn'}>
              {name}: {word}
            </span>
          );
        })}
      </div>
      {inProgress.length > 0 ? (
        <>
          <h2>In progress</h2>
          <div className="record-list">
            {inProgress.map((task, i) => {
              const progress = task.progress;
              return (
                <RecordCard
                  // damaged entries may share an empty id
                  key={`${i}:${task.id}`}
                  title={task.title}
                  meta={task.id}
                  status={<span className={progress >= 100 ? 'chip chip--ok' : 'chip chip--warn'}>{progress}%</span>}
                  body={
                    <div className="progress">
                      <div className="progress__bar" style={{ width: `${Math.min(100, Math.max(progress, 5))}%` }} />
                    </div>
                  }
                />
              );
            })}
          </div>
        </>
      ) : null}
      <h2>Recent activity</h2>
      <ActivityTimeline events={events} limit={12} />
    </div>
  );
}
