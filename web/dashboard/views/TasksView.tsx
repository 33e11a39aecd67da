// Every task the backend tracks, refreshed every four seconds, with create, run, cancel and
// delete. A task that turns COMPLETED while this view watches earns XP and a confetti burst.
import { useRef, useState } from 'react';
import { api } from '../../core/api';
import { award, fireConfetti } from '../../core/progress';
import type { Task } from '../../core/types';
import { counted, cut, errorForm, listOf, localDateTime, shownOf } from '../format';
import { FilterToolbar, RecordCard, StatCards } from '../kit';
import { useNewestAnswer, usePolling, useRequestOut, useRequestsOut } from '../usePolling';

export const tasksRefreshMs = 4000;

export type TaskGroup = 'active' | 'waiting' | 'done' | 'failed' | 'all';

const groups: Record<string, TaskGroup> = {
  PENDING: 'active',
  PLANNING: 'active',
  IN_PROGRESS: 'active',
  WAITING_APPROVAL: 'waiting',
  WAITING_USER: 'waiting',
  COMPLETED: 'done',
  FAILED: 'failed',
  CANCELLED: 'failed',
};

export function taskStatusGroup(status: string): TaskGroup {
  return Object.hasOwn(groups, status) ? groups[status] : 'all';
}

const filterOptions = [
  { id: 'all', label: 'All' },
  { id: 'active', label: 'Active' },
  { id: 'waiting', label: 'Waiting' },
  { id: 'done', label: 'Completed' },
  { id: 'failed', label: 'Failed' },
];

const finished = new Set(['COMPLETED', 'FAILED', 'CANCELLED']);

export function TasksView() {
  const [tasks, setTasks] = useState<Task[]>([]);
  const [draft, setDraft] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [query, setQuery] = useState('');
  const [filter, setFilter] = useState('all');
  // What this mount saw at its last load; nothing is awarded before one load has succeeded.
  const seen = useRef(new Map<string, string>());
  const loadedOnce = useRef(false);
  const latest = useNewestAnswer();
  const creating = useRequestOut();

  const load = async () => {
    const current = latest.begin();
    try {
      const list = listOf<Task>(await api.tasks());
      // An answer overtaken by a later load would replay old statuses and award twice.
      if (!current()) return;
      for (const task of list) {
        const previous = seen.current.get(task.id);
        if (loadedOnce.current && previous !== undefined && previous !== 'COMPLETED' && task.status === 'COMPLETED') {
          award('taskCompleted');
          fireConfetti();
        }
        seen.current.set(task.id, task.status);
      }
      loadedOnce.current = true;
      setTasks(list);
      setError(null);
    } catch (failure) {
      if (current()) setError(errorForm(failure));
    }
  };
  usePolling(() => void load(), tasksRefreshMs);

  const act = async (call: () => Promise<unknown>) => {
    try {
      await call();
    } catch {
      return; // a failed action is not shown and loads nothing
    }
    await load();
  };

  // A run is off while its request is out: a double press would start two runs.
  const runs = useRequestsOut();
  const run = async (id: string) => {
    if (!runs.begin(id)) return;
    try {
      await act(() => api.runTask(id));
    } finally {
      runs.end(id);
    }
  };

  const create = async () => {
    const title = draft.trim();
    if (!title || !creating.begin()) return;
    try {
      await api.createTask({ title });
    } catch {
      return;
    } finally {
      creating.end();
    }
    setDraft('');
    await load();
  };

  const needle = query.trim().toLowerCase();
  const shown = tasks.filter(
    (t) =>
      (filter === 'all' || taskStatusGroup(t.status) === filter) &&
      (!needle || `${t.title} ${t.answer ?? ''} ${t.source}`.toLowerCase().includes(needle)),
  );
  const inGroup = (g: TaskGroup) => tasks.filter((t) => taskStatusGroup(t.status) === g).length;
  const active = inGroup('active');
  const waiting = inGroup('waiting');
  const failed = inGroup('failed');
  const countText = filter === 'all' && !needle ? counted(tasks.length, 'task') : shownOf(shown.length, tasks.length);

  return (
    <div>
      <h1>Tasks</h1>
      <p className="subtle">Every task Nimra runs is tracked here, including the ones that keep running after you close the panel.</p>
      <StatCards
        items={[
          { label: 'Tasks', value: tasks.length },
          { label: 'Active', value: active, tone: active > 0 ? 'accent' : undefined },
          { label: 'Waiting on you', value: waiting, tone: waiting > 0 ? 'warn' : undefined },
          { label: 'Failed', value: failed, tone: failed > 0 ? 'danger' : undefined },
        ]}
      />
      <div className="record" style={{ marginTop: 14 }}>
        <div className="record__title">New task</div>
        <div className="row">
          <input
            style={{ maxWidth: 460 }}
            placeholder="e.g. Prepare the weekly project report"
            value={draft}
            onChange={(event) => setDraft(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter' && draft.trim()) void create();
            }}
          />
          <button type="button" className="primary" disabled={!draft.trim() || creating.out} onClick={() => void create()}>
            Create
          </button>
        </div>
      </div>
      {error ? <div className="notice notice--danger">{error}</div> : null}
      <FilterToolbar
        query={query}
        onQuery={setQuery}
        placeholder="Search title, answer or source…"
        options={filterOptions}
        active={filter}
        onActive={setFilter}
        count={countText}
      />
      {tasks.length === 0 ? (
        <div className="notice">No tasks yet.</div>
      ) : shown.length === 0 ? (
        <div className="notice">Nothing matches this filter.</div>
      ) : null}
      <div className="record-list">
        {shown.map((task) => {
          const group = taskStatusGroup(task.status);
          const steps = listOf<{ status: string }>(task.steps);
          const verified = steps.filter((s) => s?.status === 'COMPLETED').length;
          return (
            <RecordCard
              key={task.id}
              title={task.title || task.id}
              tone={group === 'failed' ? 'danger' : group === 'waiting' ? 'warn' : undefined}
              status={<span className={`status status--${task.status}`}>{task.status}</span>}
              meta={
                <>
                  <span>{task.source}</span>
                  <span>{localDateTime(task.updated_at)}</span>
                  {steps.length > 0 ? <span>{`${verified}/${steps.length} steps verified`}</span> : null}
                </>
              }
              body={task.answer ? cut(task.answer, 220) : undefined}
              actions={
                <>
                  <button type="button" disabled={runs.isOut(task.id)} onClick={() => void run(task.id)}>
                    Run
                  </button>
                  <button
                    type="button"
                    className="danger"
                    disabled={finished.has(task.status)}
                    onClick={() => void act(() => api.cancelTask(task.id))}
                  >
                    Cancel
                  </button>
                  <button type="button" className="ghost" onClick={() => void act(() => api.deleteTask(task.id))}>
                    Delete
                  </button>
                </>
              }
            />
          );
        })}
      </div>
    </div>
  );
}
