// What the backend enforces right now, read once when the view opens, and the controls a user
// needs in an emergency: the dot, the stop button, shadow mode and launch at login.
import { useEffect, useState } from 'react';
import { api } from '../../core/api';
import { shellBridge } from '../../core/bridge';
import { appStore } from '../../core/store';
import { Switch } from '../../ui/Switch';
import { isRecord, readFlag, readList, readNullable, readOptional, readShape, readText, readTextOrNull, readTexts } from '../../core/types';
import { localDateTime, listOf } from '../format';
import { FilterToolbar, RecordCard, StatCards } from '../kit';
import { chip, mono, sub } from '../settings/bits';

export interface SecurityStatus {
  sandbox?: { provider?: string; isolation?: string };
  agent_runtime?: { name?: string; available?: boolean; toolsets?: string[] };
  screen_capture?: string;
  continuous_monitoring?: boolean;
  kill_switch_hotkey?: string;
  active_tasks?: unknown[];
  require_write_approval?: boolean;
  require_confirmation_for?: string[];
  protected_paths?: string[];
  skill_scan?: { mode?: string; flagged?: string[]; blocked?: string[] };
  allowed_paths?: string[];
  allowed_networks?: string[];
  xeq?: { enabled?: boolean; mode?: string };
  policies?: { name: string; verdict: string; reason?: string }[];
}

export interface ToolPermission {
  tool: string;
  risk_floor: string;
  automatic: boolean;
  can_deny: boolean;
  guards?: string[];
}

export interface PermissionReport {
  mode?: string;
  approval_threshold?: string;
  tools?: ToolPermission[];
}

export interface Grant {
  id: string;
  kind: string;
  roots?: string[];
  policy?: string;
  expires_at?: string | null;
}

export const accessFilters = [
  { id: 'all', label: 'All' },
  { id: 'asks', label: 'Asks first' },
  { id: 'refuse', label: 'Can refuse' },
];

const text = readOptional(readText);
const flag = readOptional(readFlag);
const texts = readOptional(readTexts);

const readStatus = readNullable(
  readShape<SecurityStatus>({
    sandbox: readOptional(readShape({ provider: text, isolation: text })),
    agent_runtime: readOptional(readShape({ name: text, available: flag, toolsets: texts })),
    screen_capture: text,
    continuous_monitoring: flag,
    kill_switch_hotkey: text,
    active_tasks: readOptional((value) => (Array.isArray(value) ? value : [])),
    require_write_approval: flag,
    require_confirmation_for: texts,
    protected_paths: texts,
    skill_scan: readOptional(readShape({ mode: text, flagged: texts, blocked: texts })),
    allowed_paths: texts,
    allowed_networks: texts,
    xeq: readOptional(readShape({ enabled: flag, mode: text })),
    policies: readOptional(readList(readShape({ name: readText, verdict: readText, reason: text }))),
  }),
);
const readPrivacy = readNullable(readShape({ captures_on: texts, retention: text }));
const readReport = readNullable(
  readShape<PermissionReport>({
    mode: text,
    approval_threshold: text,
    tools: readOptional(
      readList(readShape<ToolPermission>({ tool: readText, risk_floor: readText, automatic: readFlag, can_deny: readFlag, guards: texts })),
    ),
  }),
);
const readGrants = readList(
  readShape<Grant>({ id: readText, kind: readText, roots: texts, policy: text, expires_at: readOptional(readTextOrNull) }),
);

export function toolsFor(filter: string, tools: readonly ToolPermission[]): ToolPermission[] {
  if (filter === 'asks') return tools.filter((t) => !t.automatic);
  if (filter === 'refuse') return tools.filter((t) => t.can_deny);
  return [...tools];
}

/** The line under a grant's folders: its policy and how long it lasts. */
export function grantLine(grant: Grant): string {
  const policy = grant.policy ?? '';
  if (grant.expires_at) return `${policy} · expires ${localDateTime(grant.expires_at)}`;
  return grant.kind === 'lifetime' ? `${policy} · remembered until you revoke it` : policy;
}

const joined = (list: unknown, sep: string, empty: string) => {
  const items = listOf<string>(list);
  return items.length ? items.join(sep) : empty;
};
const pill = (look: 'auto' | 'ask' | 'deny', text: string) => <span className={`pill pill--${look}`}>{text}</span>;
const verdictLook = (verdict: string) => (verdict === 'BLOCK' ? 'deny' : verdict === 'APPROVAL' ? 'ask' : 'auto');

export function SecurityView() {
  const shadowMode = appStore((s) => s.shadowMode);
  const dotEnabled = appStore((s) => s.dotEnabled);
  const [status, setStatus] = useState<SecurityStatus | null>(null);
  const [privacy, setPrivacy] = useState<{ captures_on?: string[]; retention?: string } | null>(null);
  const [report, setReport] = useState<PermissionReport | null>(null);
  const [autostart, setAutostart] = useState(false);
  const [grants, setGrants] = useState<Grant[]>([]);
  const [filter, setFilter] = useState('all');
  const loadGrants = () =>
    api.grants<{ grants?: unknown }>().then(
      (answer) => setGrants(readGrants(isRecord(answer) ? answer.grants : undefined)),
      () => setGrants([]),
    );

  // All at once when the view opens; React drops the answers that come after it was left.
  useEffect(() => {
    void api.screenPrivacy().then((answer) => setPrivacy(readPrivacy(answer)), () => setPrivacy(null));
    // A failed status leaves every value at "—"; there is nothing else to say about it.
    void api.security().then((answer) => setStatus(readStatus(answer)), () => undefined);
    void api.permissions().then((answer) => setReport(readReport(answer)), () => setReport(null));
    void shellBridge.autostartEnabled().then(setAutostart);
    void loadGrants();
  }, []);

  const { kill, setShadowMode, setDotEnabled } = appStore.getState();
  const s = status;
  const isolation = s?.sandbox?.isolation ?? '—';
  const provider = s?.sandbox?.provider ?? '—';
  const runtime = s?.agent_runtime;
  const tools = listOf<ToolPermission>(report?.tools);
  const shownTools = toolsFor(filter, tools);
  const blocked = listOf<string>(s?.skill_scan?.blocked);
  const writeApproval = s?.require_write_approval === true;
  const value = (v: unknown) => (s && v !== undefined && v !== null ? String(v) : '—');
  const orDash = (list: unknown, sep = ', ', empty = '—') => (s ? joined(list, sep, empty) : '—');

  return (
    <div className="stack">
      <div>
        <h1>Security</h1>
        {sub('What is actually enforced right now — including where the isolation is weaker than it could be.')}
      </div>

      <section>
        <h2>Sandbox</h2>
        <div className="stack">
          <StatCards
            items={[
              {
                label: 'Provider',
                value: value(s?.sandbox?.provider),
                hint:
                  provider === 'nebius' && isolation === 'vm'
                    ? 'isolation: vm · shell runs in the Nebius VM, file tools use the local firewall'
                    : `isolation: ${isolation}`,
                tone: isolation === 'none' ? 'warn' : undefined,
              },
              {
                label: 'Execution runtime',
                value: value(runtime?.name),
                hint: s ? (runtime?.available ? 'available' : 'unavailable') : '—',
                tone: s && !runtime?.available ? 'warn' : undefined,
              },
              {
                label: 'Screen capture',
                value: value(s?.screen_capture),
                hint: `continuous monitoring: ${s ? (s.continuous_monitoring ? 'ON' : 'OFF') : '—'}`,
              },
              {
                label: 'Kill switch',
                // a hotkey wraps after its "+" signs rather than inside a key name
                value: value(s?.kill_switch_hotkey)
                  .split('+')
                  .map((key, i, keys) => (i < keys.length - 1 ? [`${key}+`, <wbr key={i} />] : key)),
                hint: `${listOf(s?.active_tasks).length} active task(s)`,
              },
            ]}
          />
          {privacy ? (
            <div className="notice">
              <strong>What Nimra actually captures</strong>
              <ul className="privacy-list">
                {listOf<string>(privacy.captures_on).map((item, i) => (
                  <li key={i}>{item}</li>
                ))}
              </ul>
              {privacy.retention ? <div className="subtle">{privacy.retention}</div> : null}
            </div>
          ) : null}
          {isolation === 'none' ? (
            <div className="notice notice--warn">
              Kernel-level isolation is <strong>not</strong> active: Nimra's action firewall enforces paths, hosts and timeouts in-process, but a real
              sandbox is not running. Two ways to fix that: run the Brakmoth / Kestrinel stack (<span className="mono">SANDBOX_PROVIDER=brakmoth</span>{' '}
              plus <span className="mono">QUELMARDEN_GATEWAY_URL</span>), or set <span className="mono">SANDBOX_PROVIDER=nebius</span> with{' '}
              <span className="mono">NEBIUS_API_KEY</span> + <span className="mono">NEBIUS_PROJECT_ID</span> to execute inside a Nebius Sandboxes VM —
              no local daemon needed.
            </div>
          ) : null}
        </div>
      </section>

      <section>
        <h2>Human control</h2>
        <div className="stack">
          <div className="notice row row--between">
            <span>
              <strong>Always-on floating dot</strong>
              <br />
              Off by default: Nimra is just a chat window. On: a dot stays above every window with the quick-ask panel one click away.
            </span>
            <Switch hint="Keep the floating dot on screen" checked={dotEnabled} onChange={(on) => void setDotEnabled(on)} />
          </div>
          <div className="row">
            <button className="danger" onClick={() => void kill()}>
              STOP NIMRA
            </button>
            <button onClick={() => void setShadowMode(!shadowMode)}>
              {shadowMode ? 'Turn shadow mode off' : 'Turn shadow mode on'}
            </button>
            <label className="row">
              <input
                type="checkbox"
                style={{ width: 'auto' }}
                checked={autostart}
                onChange={(e) => {
                  const wanted = e.target.checked;
                  void shellBridge.setAutostart(wanted).then(setAutostart);
                }}
              />
              Start Nimra when you log in
            </label>
          </div>
        </div>
      </section>

      <section>
        <h2>Confirmation</h2>
        <div className={writeApproval ? 'notice notice--warn' : 'notice'}>
          <div className="row row--between">
            <strong>Every change to your files needs approval</strong>
            {writeApproval ? chip('warn', 'ON') : <span className="chip">OFF</span>}
          </div>
          <p>
            {writeApproval
              ? 'On (REQUIRE_WRITE_APPROVAL). Moves, writes, deletes, terminal commands and skills all stop for you, even at MEDIUM risk. Reading stays automatic.'
              : "Off. Reversible MEDIUM-risk actions such as moving files run without asking, as the backend's default. Set REQUIRE_WRITE_APPROVAL=true in .env to change that."}
          </p>
          <div className="mono dim">always confirmed: {orDash(s?.require_confirmation_for)}</div>
        </div>
      </section>

      <section>
        <h2>File guard</h2>
        <div className="notice">
          <p>
            Independent of the command guards and of the workspace roots: these locations are never read or written by a tool, whether or not you
            approved it. Reading a private key is a credential disclosure even though it changes nothing, so the guard covers reads.
          </p>
          {mono(orDash(s?.protected_paths, '  ·  '))}
        </div>
      </section>

      <section>
        <h2>Granted permissions</h2>
        <div className="stack">
          <div className="notice">
            When Nimra asks to work outside its workspace, <strong>always allow</strong> lands here and is remembered per folder;{' '}
            <strong>allow once</strong> never persists — it expires with the attempt. Revoking a permission means the next action in that folder asks
            again. Credentials, system folders and destructive commands are never grantable at all.
          </div>
          {grants.length === 0 ? (
            mono('No remembered permissions.')
          ) : (
            grants.map((grant) => (
              <div className="row row--between" key={grant.id}>
                <div>
                  <div className="row">
                    {grant.kind === 'lifetime' ? pill('auto', 'always') : pill('ask', 'once')}
                    <span className="mono">{joined(grant.roots, ', ', '')}</span>
                  </div>
                  <div className="subtle">{grantLine(grant)}</div>
                </div>
                <button
                 
                  className="ghost"
                  onClick={() =>
                    void api.revokeGrant(grant.id).then(
                      () => loadGrants(),
                      () => undefined,
                    )
                  }
                >
                  Revoke
                </button>
              </div>
            ))
          )}
        </div>
      </section>

      <section>
        <h2>Skill scanner</h2>
        <div className={blocked.length ? 'notice notice--danger' : 'notice'}>
          <p>
            A skill is prose the model obeys, so each one is scanned before it can be offered to the planner — prompt injection, hardcoded
            credentials, exfiltration, dangerous or obfuscated commands.
          </p>
          {pill(blocked.length ? 'deny' : 'auto', `mode: ${value(s?.skill_scan?.mode)}`)}
          <div className="mono dim">flagged: {orDash(s?.skill_scan?.flagged, ', ', 'none')}</div>
          <div className="mono dim">refused: {orDash(s?.skill_scan?.blocked, ', ', 'none')}</div>
        </div>
      </section>

      <section>
        <h2>Access policy</h2>
        <p className="subtle">
          What each capability does unattended in mode <strong>{report?.mode ?? '—'}</strong>, where the approval threshold is{' '}
          <strong>{report?.approval_threshold ?? '—'}</strong>. A tool marked automatic can still be gated or refused at runtime by a condition — a
          path outside the workspace, a credential argument, an evasion pattern.
        </p>
        <FilterToolbar options={accessFilters} active={filter} onActive={setFilter} count={`${shownTools.length} of ${tools.length} tools`} />
        <div className="record-list">
          {shownTools.map((t) => (
            <RecordCard
              key={t.tool}
              title={<span className="mono">{t.tool}</span>}
              status={
                <span className="row">
                  <span className={`risk risk--${t.risk_floor}`}>{t.risk_floor}</span>
                  {t.automatic ? pill('auto', 'runs') : pill('ask', 'asks')}
                  {t.can_deny ? pill('deny', 'can refuse') : null}
                </span>
              }
              meta={listOf(t.guards).length ? `guards: ${joined(t.guards, ', ', '')}` : 'no extra guards'}
            />
          ))}
        </div>
      </section>

      <section>
        <h2>Boundaries</h2>
        <div className="notice">
          {mono('allowed paths: ', orDash(s?.allowed_paths))}
          {mono('allowed network: ', orDash(s?.allowed_networks))}
          {mono('toolsets: ', orDash(runtime?.toolsets))}
          {mono('XEQ: ', s ? (s.xeq?.enabled ? `enabled (${String(s.xeq.mode)})` : 'disabled') : '—')}
        </div>
      </section>

      <section>
        <h2>Policies</h2>
        <div className="record-list">
          {listOf<{ name: string; verdict: string; reason?: string }>(s?.policies).map((p) => (
            <RecordCard
              key={p.name}
              title={<span className="mono">{p.name}</span>}
              status={pill(verdictLook(p.verdict), p.verdict)}
              tone={p.verdict === 'BLOCK' ? 'danger' : p.verdict === 'APPROVAL' ? 'warn' : undefined}
              body={p.reason}
            />
          ))}
        </div>
      </section>
    </div>
  );
}
