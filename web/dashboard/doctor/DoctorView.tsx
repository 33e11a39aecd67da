// What the backend reports as actually working: the verdict, each capability with its exact
// fix, memory maintenance with a dry run, and the model usage counted since the last reset.
// It loads when shown and on request; it never polls.
import { useEffect, useRef, useState } from 'react';
import { api, ApiError, errorText } from '../../core/api';
import { readFlag, readList, readMapOf, readNumber, readOptional, readShape, readText, readTextOrNull, type Reader } from '../../core/types';
import { listOf } from '../format';
import { chip, sub, table } from '../settings/bits';

export const capabilityStates = [
  { state: 'broken', label: 'broken', chip: 'chip--danger' },
  { state: 'stale', label: 'stale', chip: 'chip--warn' },
  { state: 'not_configured', label: 'not set up', chip: 'chip--muted' },
  { state: 'declined', label: 'off by choice', chip: 'chip--muted' },
  { state: 'live', label: 'live', chip: 'chip--ok' },
] as const;

const stateInfo = (state: string) => capabilityStates.find((s) => s.state === state);

export interface Capability {
  id: string;
  label: string;
  state: string;
  optional?: boolean;
  detail?: string;
  fix?: string | null;
  env?: string | null;
}

export interface DoctorReport {
  overall?: string;
  counts?: Record<string, number>;
  environment?: { platform?: string; python?: string };
  fixes?: { id: string; label: string; state: string; fix?: string; env?: string | null }[];
  capabilities?: Capability[];
}

export interface UsageReport {
  model?: Partial<Record<'calls' | 'prompt_tokens' | 'completion_tokens' | 'estimated_cost_usd' | 'degraded_calls' | 'avg_latency_ms', number>>;
  pricing_configured?: boolean;
  parvelquin?: {
    calls?: number;
    saved_chars?: number;
    saved_tokens?: number;
    saved_pct?: number;
    by_label?: Record<string, { calls?: number; saved_chars?: number }>;
  };
  recent_calls?: { model: string; degraded?: boolean; purpose?: string; total_tokens?: number; latency_ms?: number; at?: string }[];
}

const text = readOptional(readText);
const count = readNumber;
const numbers = readMapOf(readNumber) as Reader<Record<string, number>>;

function listOrAbsent<T>(reader: Reader<T[]>): Reader<T[] | undefined> {
  return (value) => (Array.isArray(value) ? reader(value) : undefined);
}

const readDoctorReport = readShape<DoctorReport>({
  overall: text,
  counts: readOptional(numbers),
  environment: readOptional(readShape({ platform: text, python: text })),
  fixes: readOptional(
    readList(readShape({ id: readText, label: readText, state: readText, fix: text, env: readOptional(readTextOrNull) })),
  ),
  // Anything but a list stays absent: a damaged list must not read as an empty one, which
  // would say that nothing needs fixing.
  capabilities: listOrAbsent(
    readList(
      readShape<Capability>({
        id: readText,
        label: readText,
        state: readText,
        optional: readOptional(readFlag),
        detail: text,
        fix: readOptional(readTextOrNull),
        env: readOptional(readTextOrNull),
      }),
    ),
  ),
});

const readUsageReport = readShape<UsageReport>({
  model: readOptional(numbers),
  pricing_configured: readOptional(readFlag),
  parvelquin: readOptional(
    readShape({
      calls: count,
      saved_chars: count,
      saved_tokens: count,
      saved_pct: count,
      by_label: readOptional(readMapOf(readShape({ calls: count, saved_chars: count }))),
    }),
  ),
  recent_calls: readOptional(
    readList(
      readShape({
        model: readText,
        degraded: readOptional(readFlag),
        purpose: text,
        total_tokens: count,
        latency_ms: count,
        at: text,
      }),
    ),
  ),
});

/** Worst first; a state outside the table sorts before "broken"; equal states keep their order. */
export function orderCapabilities(capabilities: readonly Capability[], showAll: boolean): Capability[] {
  const rank = (c: Capability) => capabilityStates.findIndex((s) => s.state === c.state);
  return capabilities.filter((c) => showAll || c.state !== 'live').sort((a, b) => rank(a) - rank(b));
}

/**
 * Whether the report itself says that everything is live: a list of capabilities, every one of
 * them live, and counts that hold nothing but live ones. A report without its list tells nothing.
 */
export function allLive(report: DoctorReport): boolean {
  if (!Array.isArray(report.capabilities) || report.capabilities.some((c) => c.state !== 'live')) return false;
  return Object.entries(report.counts ?? {}).every(([state, n]) => state === 'live' || n === 0);
}

export function maintenanceMessage(dryRun: boolean, answer: Record<string, unknown> | null | undefined): string {
  const n = (key: string) => (typeof answer?.[key] === 'number' ? answer[key] : 0);
  return `${dryRun ? 'Would change' : 'Changed'}: merged ${n('merged')}, forgot ${n('forgotten')}, promoted ${n('promoted')}, pruned ${n('journals_pruned')} journal(s).`;
}

/** A load failure: the backend's own words, else the error's kind and message. */
export function loadErrorText(failure: unknown): string {
  if (failure instanceof ApiError) return failure.message;
  return failure instanceof Error ? `${failure.name}: ${failure.message}` : String(failure);
}

/** Counts with the page locale's digit grouping. */
const grouped = (n: unknown) => (typeof n === 'number' ? n.toLocaleString() : String(n ?? 0));
const plain = (n: unknown) => String(n ?? 0);

export function StatTile({ label, value, hint }: { label: string; value: string; hint?: string }) {
  return (
    <div className="stat" title={hint}>
      <div className="stat__value">{value}</div>
      <div className="stat__label">{label}</div>
    </div>
  );
}

function Chip({ state, text }: { state: string; text: string }) {
  return <span className={`chip ${stateInfo(state)?.chip ?? 'chip--muted'}`}>{text}</span>;
}

function Env({ env }: { env?: string | null }) {
  return env ? (
    <>
      {' '}
      <code className="code-inline">{env}</code>
    </>
  ) : null;
}

export function DoctorView() {
  const [report, setReport] = useState<DoctorReport | null>(null);
  const [usage, setUsage] = useState<UsageReport | null>(null);
  const [loadError, setLoadError] = useState('');
  const [busy, setBusy] = useState(false);
  const [showAll, setShowAll] = useState(false);
  const [maintenance, setMaintenance] = useState('');
  const [maintaining, setMaintaining] = useState(false);
  const left = useRef(false);

  const load = async () => {
    setBusy(true);
    try {
      const [doctor, counted] = await Promise.all([api.doctor(), api.usage()]);
      setReport(readDoctorReport(doctor));
      setUsage(readUsageReport(counted));
      setLoadError('');
    } catch (failure) {
      setLoadError(loadErrorText(failure));
    } finally {
      setBusy(false);
    }
  };

  // React drops the state updates of a load that ends after the view was left; an action
  // that ends then loads nothing more.
  useEffect(() => {
    left.current = false;
    void load();
    return () => {
      left.current = true;
    };
  }, []);

  const maintain = async (dryRun: boolean) => {
    setMaintaining(true);
    try {
      const answer = await api.consolidate<Record<string, unknown>>(dryRun);
      setMaintenance(maintenanceMessage(dryRun, answer));
      if (!dryRun && !left.current) void load();
    } catch (failure) {
      setMaintenance(errorText(failure));
    } finally {
      setMaintaining(false);
    }
  };

  const resetCounters = async () => {
    try {
      await api.resetUsage();
    } catch {
      return; // nothing changed; the counters shown are still the backend's
    }
    if (!left.current) void load();
  };

  const counts = report?.counts ?? {};
  const shown = report ? orderCapabilities(listOf<Capability>(report.capabilities), showAll) : [];
  const fixes = listOf<NonNullable<DoctorReport['fixes']>[number]>(report?.fixes);
  const model = usage?.model ?? {};
  const squeeze = usage?.parvelquin ?? {};
  const recent = listOf<NonNullable<UsageReport['recent_calls']>[number]>(usage?.recent_calls).slice(0, 8);

  return (
    <div className="stack">
      <div className="card">
        <div className="row row--between">
          <h1>Doctor</h1>
          <button disabled={busy} onClick={() => void load()}>
            {busy ? 'Probing…' : 'Re-check'}
          </button>
        </div>
        {sub('What is actually wired up right now — read from the running system, not from your config file.')}
        {loadError ? <div className="error">{loadError}</div> : null}
        {report ? (
          <>
            <div className="row">
              <span className={report.overall === 'healthy' ? 'chip chip--ok' : 'chip chip--warn'}>{report.overall ?? ''}</span>
              {capabilityStates
                .filter((s) => typeof counts[s.state] === 'number' && counts[s.state] !== 0)
                .map((s) => (
                  <Chip key={s.state} state={s.state} text={`${counts[s.state]} ${s.label}`} />
                ))}
              <span className="dim" style={{ marginLeft: 'auto', fontSize: 12 }}>
                {report.environment?.platform} · Python {report.environment?.python}
              </span>
            </div>
            {report.overall === 'degraded'
              ? sub('Degraded is not a failure. It means one or more optional capabilities are absent, and Nimra is telling you which — instead of pretending the request succeeded.')
              : null}
          </>
        ) : null}
      </div>

      {fixes.length > 0 ? (
        <div className="card">
          <h3>To fix, exactly</h3>
          {table(
            ['Capability', 'State', 'Do this'],
            fixes.map((f) => [
              f.id,
              [
                f.label,
                <Chip key="c" state={f.state} text={f.state} />,
                <>
                  {f.fix}
                  <Env env={f.env} />
                </>,
              ],
            ]),
          )}
        </div>
      ) : null}

      <div className="card">
        <div className="row row--between">
          <h3>Capabilities</h3>
          <button onClick={() => setShowAll(!showAll)}>
            {showAll ? 'Hide working ones' : 'Show everything'}
          </button>
        </div>
        <div className="cap-list">
          {shown.map((c) => (
            <div className="cap" key={c.id}>
              <div className="cap__head">
                <Chip state={c.state} text={stateInfo(c.state)?.label ?? c.state} />
                <strong>{c.label}</strong>
                {c.optional ? null : <span className="chip chip--muted">required</span>}
              </div>
              {c.detail ? <div className="cap__detail">{c.detail}</div> : null}
              {c.fix && c.state !== 'live' ? (
                <div className="cap__fix">
                  <span className="dim">fix · </span>
                  {c.fix}
                  <Env env={c.env} />
                </div>
              ) : null}
            </div>
          ))}
        </div>
        {report && allLive(report) && shown.length === 0 ? sub('Everything is live. There is nothing here to fix.') : null}
      </div>

      <div className="card">
        <h3>Memory maintenance</h3>
        {sub('Decay, merge duplicates, promote repeated facts into the canonical ledger, and bound the run journals. Dry run first if you want to see the numbers before they stick.')}
        <div className="row">
          <button disabled={maintaining} onClick={() => void maintain(true)}>
            Dry run
          </button>
          <button disabled={maintaining} onClick={() => void maintain(false)}>
            Run now
          </button>
          {maintenance ? (
            <span className="subtle" role="status">
              {maintenance}
            </span>
          ) : null}
        </div>
      </div>

      {usage ? (
        <div className="card">
          <div className="row row--between">
            <h3>This session</h3>
            <button onClick={() => void resetCounters()}>
              Reset counters
            </button>
          </div>
          <div className="stat-grid">
            <StatTile label="Model calls" value={plain(model.calls)} />
            <StatTile label="Tokens in" value={grouped(model.prompt_tokens)} />
            <StatTile label="Tokens out" value={grouped(model.completion_tokens)} />
            {usage.pricing_configured ? (
              <StatTile label="Estimated cost" value={`$${Number(model.estimated_cost_usd ?? 0).toFixed(4)}`} />
            ) : (
              <StatTile
                label="Estimated cost"
                value="unknown"
                hint="Set PRICE_PER_MTOK_INPUT/OUTPUT. Without a price Nimra reports unknown rather than guessing."
              />
            )}
            <StatTile label="Degraded calls" value={plain(model.degraded_calls)} />
            <StatTile label="Avg latency" value={`${plain(model.avg_latency_ms)} ms`} />
          </div>

          <h3>Compression before the model saw it</h3>
          {!squeeze.calls ? (
            sub('Nothing compressed yet this session — the measurement starts with your first request.')
          ) : (
            <>
              <div className="stat-grid">
                <StatTile label="Blobs processed" value={plain(squeeze.calls)} />
                <StatTile label="Characters saved" value={grouped(squeeze.saved_chars)} />
                <StatTile label="Tokens saved" value={`~${grouped(squeeze.saved_tokens)}`} />
                <StatTile label="Reduction" value={`${plain(squeeze.saved_pct)}%`} />
              </div>
              {table(
                ['Source', 'Blobs', 'Characters saved'],
                Object.entries(squeeze.by_label ?? {}).map(([label, entry]) => [label, [label, plain(entry?.calls), grouped(entry?.saved_chars)]]),
              )}
            </>
          )}

          {recent.length > 0 ? (
            <>
              <h3>Recent calls</h3>
              {table(
                ['Model', 'Purpose', 'Tokens', 'Latency'],
                recent.map((call, i) => [
                  i,
                  [
                    <>
                      <span className="mono">{call.model}</span> {call.degraded ? chip('warn', 'degraded') : null}
                    </>,
                    call.purpose,
                    grouped(call.total_tokens),
                    `${plain(call.latency_ms)} ms`,
                  ],
                ]),
              )}
            </>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
