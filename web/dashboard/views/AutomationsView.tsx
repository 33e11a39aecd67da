// Saved tasks that the backend runs on a cron schedule: list, create, run, pause and delete.
// The schedule is the backend's business; the cron text is sent as typed.
import { useEffect, useState } from 'react';
import { api } from '../../core/api';
import { readCount, readList, readShape, readText, readTextOrNull } from '../../core/types';
import { cut, errorForm, errorText, localDateTime, shownOf } from '../format';
import { FilterToolbar, RecordCard, StatCards } from '../kit';
import { useLatest, useRequestOut, useRequestsOut } from '../usePolling';

export interface Automation {
  id: string;
  name: string;
  prompt: string;
  schedule: string;
  status: string;
  next_run_at: string | null;
  run_count: number;
}

const readAutomations = readList(
  readShape<Automation>({
    id: readText,
    name: readText,
    prompt: readText,
    schedule: readText,
    status: readText,
    next_run_at: readTextOrNull,
    run_count: readCount,
  }),
);

export const automationPresets = [
  { label: 'Every Friday at 6 PM', cron: '0 18 * * 5' },
  { label: 'Every morning at 8 AM', cron: '0 8 * * *' },
  { label: 'Every hour', cron: '0 * * * *' },
  { label: 'Weekdays at 9 AM', cron: '0 9 * * 1-5' },
];

const filterOptions = [
  { id: 'all', label: 'All' },
  { id: 'active', label: 'Active' },
  { id: 'paused', label: 'Paused' },
];

/** The earliest next run among the active automations, compared as texts. */
export function earliestRun(list: readonly Automation[]): string | undefined {
  return list
    .filter((a) => a.status === 'active' && a.next_run_at)
    .map((a) => a.next_run_at as string)
    .sort()[0];
}

export function AutomationsView() {
  const [list, setList] = useState<Automation[]>([]);
  const [name, setName] = useState('');
  const [cron, setCron] = useState(automationPresets[0].cron);
  const [task, setTask] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [query, setQuery] = useState('');
  const [filter, setFilter] = useState('all');
  const latest = useLatest();
  const creating = useRequestOut();

  const load = async () => {
    const current = latest.begin();
    try {
      const answer = readAutomations(await api.automations());
      if (current()) setList(answer);
    } catch (failure) {
      if (current()) setError(errorForm(failure));
    }
  };
  useEffect(() => {
    void load();
    // Loaded once per mount and after the actions below; there is no polling.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const create = async () => {
    if (!creating.begin()) return;
    setError(null);
    try {
      await api.createAutomation({ name: name.trim(), schedule: cron, task: task.trim() });
    } catch (failure) {
      setError(errorText(failure));
      return;
    } finally {
      creating.end();
    }
    setName('');
    setTask('');
    await load();
  };

  const act = async (call: () => Promise<unknown>, reload: boolean) => {
    try {
      await call();
    } catch {
      return;
    }
    if (reload) await load();
  };

  // A run is off while its request is out: a double press would run the automation twice.
  const runs = useRequestsOut();
  const runNow = async (id: string) => {
    if (!runs.begin(id)) return;
    try {
      await act(() => api.runAutomation(id), false);
    } finally {
      runs.end(id);
    }
  };

  const needle = query.trim().toLowerCase();
  const shown = list.filter(
    (a) =>
      (filter === 'all' || (filter === 'active' ? a.status === 'active' : a.status !== 'active')) &&
      (!needle || `${a.name} ${a.prompt} ${a.schedule}`.toLowerCase().includes(needle)),
  );
  const active = list.filter((a) => a.status === 'active').length;
  const next = earliestRun(list);
  const countText = filter === 'all' && !needle ? `${list.length} scheduled` : shownOf(shown.length, list.length);

  return (
    <div>
      <h1>Automations</h1>
      <p className="subtle">
        Scheduled work runs through the same pipeline as a chat request: same context, same decision engine, same approvals, same verification.
      </p>
      <StatCards
        items={[
          { label: 'Automations', value: list.length },
          { label: 'Active', value: active, tone: active > 0 ? 'ok' : undefined },
          { label: 'Paused', value: list.length - active },
          {
            label: 'Next run',
            // a date and time is long for the card's large figures
            value: next ? <span style={{ fontSize: 18 }}>{localDateTime(next)}</span> : '—',
            hint: 'earliest scheduled',
          },
        ]}
      />
      <div className="record" style={{ marginTop: 14 }}>
        <div className="record__title">New automation</div>
        <div className="row">
          <input style={{ maxWidth: 260 }} placeholder="Name, e.g. Weekly AI research" value={name} onChange={(e) => setName(e.target.value)} />
          <input
            className="mono"
            style={{ maxWidth: 180 }}
            placeholder="Cron (0 18 * * 5)"
            value={cron}
            spellCheck={false}
            onChange={(e) => setCron(e.target.value)}
          />
        </div>
        <div className="chip-row">
          {automationPresets.map((preset) => (
            <button type="button" className="chip" key={preset.cron} onClick={() => setCron(preset.cron)}>
              {preset.label}
            </button>
          ))}
        </div>
        <textarea
          rows={2}
          placeholder="What should Nimra do each time? e.g. Research new AI agent releases and summarise them."
          value={task}
          onChange={(e) => setTask(e.target.value)}
        />
        <div>
          <button type="button" className="primary" disabled={!name.trim() || !task.trim() || creating.out} onClick={() => void create()}>
            Create automation
          </button>
        </div>
      </div>
      {error ? <div className="notice notice--danger">{error}</div> : null}
      <FilterToolbar
        query={query}
        onQuery={setQuery}
        placeholder="Search name, task or schedule…"
        options={filterOptions}
        active={filter}
        onActive={setFilter}
        count={countText}
      />
      {list.length === 0 ? (
        <div className="notice">Nothing scheduled yet.</div>
      ) : shown.length === 0 ? (
        <div className="notice">Nothing matches this filter.</div>
      ) : null}
      <div className="record-list">
        {shown.map((a) => {
          const on = a.status === 'active';
          return (
            <RecordCard
              key={a.id}
              title={a.name}
              tone={on ? undefined : 'warn'}
              status={<span className={on ? 'status status--COMPLETED' : 'status status--WAITING_USER'}>{a.status}</span>}
              meta={
                <>
                  <span>{a.schedule}</span>
                  <span>{`next: ${localDateTime(a.next_run_at)}`}</span>
                  <span>{`ran ${a.run_count ?? 0}×`}</span>
                </>
              }
              body={cut(a.prompt, 220)}
              actions={
                <>
                  <button type="button" disabled={runs.isOut(a.id)} onClick={() => void runNow(a.id)}>
                    Run now
                  </button>
                  <button type="button" onClick={() => void act(() => api.setAutomationStatus(a.id, on ? 'paused' : 'active'), true)}>
                    {on ? 'Pause' : 'Resume'}
                  </button>
                  <button type="button" className="ghost" onClick={() => void act(() => api.deleteAutomation(a.id), true)}>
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
