// Where the user points this window at a backend and gives it the access token, manages the
// account and invitations, checks for updates, stores their own API keys on the backend and
// switches the preferences. Credentials live only in the backend: a stored key is never shown
// here, only its mask; new values are sent and forgotten.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { api, authHeaders, errorText, getApiToken, getBaseUrl, setApiToken, setBaseUrl } from '../../core/api';
import { authStore } from '../../core/authStore';
import { shellBridge } from '../../core/bridge';
import { appStore } from '../../core/store';
import type { VoiceStatus } from '../../core/types';
import { checkForUpdate } from '../../core/updates';
import { Switch } from '../../ui/Switch';
import { isRecord, readFlag, readList, readNumber, readOptional, readShape, readText, readTexts } from '../../core/types';
import { ThemeStudio } from '../themes/ThemeStudio';
import { chip, mono, sub, table } from './bits';
import { providerWorking } from '../format';
import { drafts } from '../drafts';

export interface KeyInfo {
  label: string;
  hint: string;
  placeholder: string;
  href?: string;
}

export const userKeyInfo: Record<string, KeyInfo> = {
  nebius: {
    label: 'Nebius API key',
    hint: 'Powers every Nemotron model: reasoning, the vision model that reads attachments, and screen analysis.',
    placeholder: 'paste key',
    href: 'https://studio.nebius.com/settings/api-keys',
  },
  tavily: {
    label: 'Tavily API key',
    hint: 'Web search for research answers, deep research and the news automations.',
    placeholder: 'tvly-…',
    href: 'https://app.tavily.com/home',
  },
  zilliz_token: {
    label: 'Zilliz token',
    hint: 'Vector memory: recall across past conversations and documents. Needs the URL below too.',
    placeholder: 'paste token',
    href: 'https://cloud.zilliz.com/',
  },
  zilliz_uri: {
    label: 'Zilliz URL',
    hint: 'The cluster endpoint the token belongs to, e.g. https://in03-0123456789abcdef.serverless.gcp-us-west1.cloud.zilliz.com',
    placeholder: 'https://….zilliz.com',
  },
};

export function keyInfo(id: string): KeyInfo {
  return Object.hasOwn(userKeyInfo, id) ? userKeyInfo[id] : { label: id, hint: 'Backend credential.', placeholder: 'paste value' };
}

export const operatorKeyLabels: Record<string, string> = {
  mongodb_uri: 'Durable memory database',
  langsmith_api_key: 'LangSmith tracing key',
  langsmith_api_url: 'LangSmith host',
  langsmith_project: 'LangSmith project',
  nimra_api_token: 'Backend access token',
  voru_api_key: 'Voru agreement server key',
  voru_server_url: 'Voru agreement server URL',
};

export function onboardingChip(step: { done?: boolean; state?: string }): string {
  if (step.done) return 'ready';
  if (step.state === 'key_rejected') return 'key rejected';
  if (step.state === 'unreachable') return 'unreachable';
  return 'not configured';
}

export const tokenPage = 'https://huggingface.co/settings/tokens';
export const voiceTestText = 'Voice is working. This is Nimra.';

interface BackendSettings {
  models?: { primary?: unknown };
  agent?: { runtime?: unknown };
  sandbox?: { provider?: unknown };
  research?: { provider?: unknown };
}
interface OnboardingStep {
  id: string;
  title: string;
  done: boolean;
  state?: string;
  detail?: string;
}
interface KeyStatus {
  id: string;
  kind: string;
  set: boolean;
  masked?: string;
}
interface OperatorKey {
  id: string;
  set: boolean;
  why?: string;
}

const text = readOptional(readText);
const readSettings = readShape<BackendSettings>({
  models: readOptional(readShape({ primary: text })),
  agent: readOptional(readShape({ runtime: text })),
  sandbox: readOptional(readShape({ provider: text })),
  research: readOptional(readShape({ provider: text })),
});
const readSteps = readList(readShape<OnboardingStep>({ id: readText, title: readText, done: readFlag, state: text, detail: text }));
const readKeys = readList(readShape<KeyStatus>({ id: readText, kind: readText, set: readFlag, masked: text }));
const readOperatorKeys = readList(readShape<OperatorKey>({ id: readText, set: readFlag, why: text }));
const readHealth = readShape({ status: readText, degraded: readTexts });
const readSpoken = readShape({ spoken_chars: (value: unknown) => readNumber(value) ?? 0, engine: readText });

const field = { maxWidth: 320 };

function KeyMeta({ label, set, id, hint, children }: { label: string; set: ReactNode; id: string; hint?: string; children?: ReactNode }) {
  return (
    <div className="keys__meta">
      <span className="keys__name">
        {label} {set}
      </span>
      <span className="mono dim" style={{ fontSize: 11 }}>
        {id}
      </span>
      {hint ? <span className="subtle">{hint}</span> : null}
      {children}
    </div>
  );
}

export function SettingsView() {
  const providers = appStore((s) => s.providers);
  const shadowMode = appStore((s) => s.shadowMode);
  const dotEnabled = appStore((s) => s.dotEnabled);
  const speakAnswers = appStore((s) => s.speakAnswers);
  const user = authStore((s) => (s.phase === 'signed-in' ? s.user : null));

  const [base, setBase] = useState(getBaseUrl);
  const [token, setToken] = useState(getApiToken);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [invite, setInvite] = useState<{ busy: boolean; code: string | null; error: string | null }>({ busy: false, code: null, error: null });
  const [update, setUpdate] = useState({ busy: false, message: '' });
  const [settings, setSettings] = useState<BackendSettings | null>(null);
  const [steps, setSteps] = useState<OnboardingStep[]>([]);
  const [voice, setVoice] = useState<VoiceStatus | null>(null);
  const [voiceMessage, setVoiceMessage] = useState('');
  const [requiresToken, setRequiresToken] = useState(false);
  const [keys, setKeys] = useState<KeyStatus[]>([]);
  const [operatorKeys, setOperatorKeys] = useState<OperatorKey[]>([]);
  // Typed and not saved yet: kept by the dashboard, not the view, so leaving the section keeps it.
  const pending = drafts((s) => s.keys);
  const [keyMessage, setKeyMessage] = useState('');

  const loads = useRef(0);

  /** Loads in order; a failure of the first three steps ends the load and is passed on. */
  const load = async () => {
    const run = ++loads.current;
    // Only the newest load goes on, and none once the view was left.
    const live = () => run === loads.current;
    const answer = readSettings(await api.settings());
    if (!live()) return;
    setSettings(answer ?? {});
    const response = await fetch(`${getBaseUrl()}/settings/onboarding`, { headers: authHeaders() });
    const body = (await response.json()) as { steps?: unknown } | null;
    if (!live()) return;
    setSteps(readSteps(isRecord(body) ? body.steps : undefined));
    const status = await api.voice();
    if (!live()) return;
    setVoice(status);
    let required = false;
    try {
      required = (await api.authStatus())?.required === true;
    } catch {
      // an older backend without accounts: no token is asked for
    }
    if (!live()) return;
    setRequiresToken(required);
    await appStore.getState().refreshProviders();
    let list: { keys?: unknown; operator?: unknown } | null;
    try {
      list = await api.keyList<{ keys?: unknown; operator?: unknown }>();
    } catch {
      list = null;
    }
    if (!live()) return;
    setKeys(readKeys(isRecord(list) ? list.keys : undefined));
    setOperatorKeys(readOperatorKeys(isRecord(list) ? list.operator : undefined));
  };
  const reload = () => load().catch(() => undefined);

  useEffect(() => {
    void reload();
    // Leaving the view retires the load under way: it sends nothing more.
    return () => {
      loads.current += 1;
    };
    // Loads once per mount; the loader reads only refs and module state.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const reconnect = () => {
    const { disconnect, connect } = appStore.getState();
    disconnect();
    connect();
    void reload();
  };

  const saveBackend = () => {
    setBaseUrl(base);
    setApiToken(token);
    reconnect();
  };

  const saveToken = () => {
    setApiToken(token);
    reconnect();
  };

  const testConnection = async () => {
    setApiToken(token);
    setResult(null);
    let health: { status?: unknown; degraded?: unknown };
    try {
      health = (await api.health<{ status?: unknown; degraded?: unknown }>()) ?? {};
    } catch (error) {
      setResult({ ok: false, text: errorText(error) });
      return;
    }
    const { status, degraded } = readHealth(health);
    const text = `Connected — backend ${status}${degraded.length ? `, degraded: ${degraded.join(', ')}` : ''}.`;
    setResult({ ok: true, text });
    try {
      await load();
    } catch (error) {
      setResult({ ok: false, text: errorText(error) });
    }
  };

  const createInvite = async () => {
    setInvite({ busy: true, code: null, error: null });
    try {
      const answer = await api.createInvite<{ invite_code?: unknown }>();
      const code = typeof answer?.invite_code === 'string' && answer.invite_code ? answer.invite_code : null;
      setInvite({ busy: false, code, error: code ? null : 'The backend sent no invite code.' });
    } catch (error) {
      setInvite({ busy: false, code: null, error: errorText(error) });
    }
  };

  const copyInvite = async (code: string) => {
    try {
      await navigator.clipboard.writeText(code);
    } catch {
      return; // not copied: the code stays on screen
    }
    setInvite((s) => (s.code === code ? { ...s, code: null } : s));
  };

  const checkUpdates = async () => {
    setUpdate({ busy: true, message: '' });
    let message: string;
    try {
      const found = await checkForUpdate();
      message = found ? `Nimra ${found.version} is available — the banner offers Update now.` : 'You are on the latest version.';
    } catch (error) {
      message = errorText(error);
    }
    setUpdate({ busy: false, message });
  };

  const keyAction = async (action: () => Promise<unknown>, done: string, id?: string) => {
    try {
      await action();
    } catch (error) {
      setKeyMessage(errorText(error));
      return;
    }
    if (id !== undefined) drafts.getState().dropKey(id);
    setKeyMessage(done);
    void reload();
  };

  const testVoice = async () => {
    try {
      const said = await api.speak(voiceTestText, true);
      const { spoken_chars, engine } = readSpoken(said);
      setVoiceMessage(`Spoke ${spoken_chars} characters via ${engine}.`);
    } catch (error) {
      setVoiceMessage(errorText(error));
    }
  };

  const { setShadowMode, setDotEnabled, setSpeakAnswers } = appStore.getState();
  const voiceFix = voice && !voice.available ? voice.probe?.fix : undefined;

  return (
    <div className="stack">
      <div>
        <h1>Settings</h1>
        <p className="subtle">
          Credentials live only in the backend. This page never displays a key — but it can store one: see <strong>Your API keys</strong> below.
        </p>
      </div>

      <section>
        <h2>Backend</h2>
        <div className="stack">
          <div className="row">
            <input type="text" aria-label="Backend address" style={field} value={base} spellCheck={false} onChange={(e) => setBase(e.target.value)} />
            <button className="primary" onClick={saveBackend}>
              Save and reconnect
            </button>
          </div>
          <div className="row">
            <input
              type="password"
              aria-label="Access token"
              style={field}
              autoComplete="off"
              spellCheck={false}
              placeholder="hf_…  (Hugging Face token)"
              value={token}
              onChange={(e) => setToken(e.target.value)}
            />
            <button onClick={saveToken}>
              Save token
            </button>
            <button className="ghost" onClick={() => void testConnection()}>
              Test connection
            </button>
          </div>
          {result ? (
            <div role="status" style={{ color: result.ok ? 'var(--ok, #3ecf8e)' : 'var(--warn, #e5484d)' }}>
              {result.ok ? '✓ ' : '✕ '}
              {result.text}
            </div>
          ) : null}
          <p className="subtle">
            A <strong>Hugging Face token</strong> (read scope is enough) is what lets the app reach the private Hugging Face Space — HF's proxy
            checks it on every request, WebSocket included. Create one at{' '}
            <a href={tokenPage} target="_blank" rel="noreferrer noopener">
              {tokenPage.replace(/^https:\/\//, '')}
            </a>
            . The same field is the <span className="mono">NIMRA_API_TOKEN</span> when the backend is one you run yourself: generate it with{' '}
            <span className="mono">uv run python -m app.selftest --new-token</span>.{' '}
            {requiresToken ? 'This backend requires a token.' : 'The connected backend is not asking for a token right now.'}
          </p>
        </div>
      </section>

      <section>
        <h2>Account</h2>
        {user ? (
          <div className="stack">
            <div className="row">
              <span>
                <strong>{user.name}</strong>
                {`  ·  ${user.role}`}
              </span>
              <button
               
                className="ghost"
                onClick={() => {
                  authStore.getState().signOut();
                  appStore.getState().disconnect();
                }}
              >
                Sign out
              </button>
            </div>
            {sub('Signed in to this backend — your memory, tasks and keys are scoped to this account. The token field above stays untouched by signing in or out.')}
            {user.role === 'owner' ? (
              <div className="notice">
                <strong>Invite someone</strong>
                <p>Accounts are invite-gated. Create a one-time code — the new account gets its own memory, tasks and keys.</p>
                <div className="row">
                  <button className="ghost" disabled={invite.busy} onClick={() => void createInvite()}>
                    {invite.busy ? 'Creating…' : 'Create invite code'}
                  </button>
                  {invite.code ? (
                    <>
                      <code className="invite-code">{invite.code}</code>
                      <button
                       
                        className="ghost"
                        title="Copies the code and clears it from this screen"
                        onClick={() => void copyInvite(invite.code!)}
                      >
                        Copy &amp; clear
                      </button>
                    </>
                  ) : null}
                </div>
                {invite.error ? <div style={{ color: 'var(--danger)' }}>{invite.error}</div> : null}
              </div>
            ) : null}
          </div>
        ) : (
          sub('This backend has no account session (single-user, or nobody signed in): access is via the token field above.')
        )}
      </section>

      <section>
        <h2>Updates</h2>
        <div className="row">
          <button disabled={update.busy || !shellBridge.isNative} onClick={() => void checkUpdates()}>
            {update.busy ? 'Checking…' : 'Check for updates'}
          </button>
          <span className="subtle" role="status">
            {update.message ||
              (shellBridge.isNative
                ? 'Updates arrive from GitHub Releases, are signature-checked, and install here.'
                : 'Updates exist only in the installed desktop app; a browser tab has nothing to update.')}
          </span>
        </div>
      </section>

      <section>
        <h2>Onboarding</h2>
        <div className="stack">
          {steps.map((step) => (
            <div className="card" key={step.id}>
              <div className="row">
                <strong>{step.title}</strong>
                {chip(step.done ? 'ok' : 'warn', onboardingChip(step))}
              </div>
              {step.detail ? <div className="subtle">{step.detail}</div> : null}
            </div>
          ))}
        </div>
      </section>

      <section>
        <h2>Your API keys</h2>
        <p className="subtle">
          Four credentials, all yours. They are stored on the backend you are connected to (its <span className="mono">.env</span>), applied live
          without a restart, and never sent back to this window — a saved field shows only a mask. Everything else the backend needs is supplied
          by whoever operates it; those appear below as read-only.
        </p>
        <div className="card keys">
          {keys.length === 0 ? (
            <div className="subtle">Key management needs the Nimra backend running.</div>
          ) : (
            keys.map((key) => {
              const info = keyInfo(key.id);
              const value = pending[key.id] ?? '';
              return (
                <div className="keys__row" key={key.id}>
                  <KeyMeta label={info.label} set={key.set ? chip('ok', 'set') : chip('warn', 'empty')} id={key.id} hint={info.hint}>
                    {info.href ? (
                      <a className="keys__link" href={info.href} target="_blank" rel="noreferrer noopener">
                        where to get one ↗
                      </a>
                    ) : null}
                  </KeyMeta>
                  <div className="keys__control">
                    <input
                      type={key.kind === 'uri' ? 'text' : 'password'}
                      aria-label={info.label}
                      autoComplete="off"
                      spellCheck={false}
                      placeholder={key.set && typeof key.masked === 'string' ? key.masked : info.placeholder}
                      value={value}
                      onChange={(e) => drafts.getState().keepKey(key.id, e.target.value)}
                    />
                    <button
                     
                      disabled={value.trim() === ''}
                      onClick={() => void keyAction(() => api.keySet(key.id, value), `${info.label} saved and applied live.`, key.id)}
                    >
                      Save
                    </button>
                    {key.set ? (
                      <button className="ghost" onClick={() => void keyAction(() => api.keyClear(key.id), `${info.label} cleared.`)}>
                        Clear
                      </button>
                    ) : null}
                  </div>
                </div>
              );
            })
          )}
          {keyMessage ? (
            <div className="subtle" role="status" style={{ paddingTop: 10 }}>
              {keyMessage}
            </div>
          ) : null}
        </div>
        {operatorKeys.length > 0 ? (
          <>
            <h3>Managed for you</h3>
            {sub("These belong to the backend's operator (on the Hugging Face Space, its secrets). They are intentionally not editable here — nothing on this page can read or overwrite them.")}
            <div className="card keys">
              {operatorKeys.map((key) => (
                <div className="keys__row keys__row--readonly" key={key.id}>
                  <KeyMeta
                    label={Object.hasOwn(operatorKeyLabels, key.id) ? operatorKeyLabels[key.id] : key.id}
                    set={key.set ? chip('ok', 'provided') : chip('idle', 'not set')}
                    id={key.id}
                    hint={key.why}
                  />
                  <span className="keys__lock" aria-hidden="true">
                    🔒
                  </span>
                </div>
              ))}
            </div>
          </>
        ) : null}
      </section>

      <section>
        <h2>Providers</h2>
        {table(
          null,
          Object.entries(providers ?? {}).map(([name, status]) => [
            name,
            [
              <span key="n" className="mono">
                {name}
              </span>,
              <span key="s" className={providerWorking(String(status)) ? 'status status--COMPLETED' : 'status status--WAITING_USER'}>
                {String(status)}
              </span>,
            ],
          ]),
        )}
      </section>

      <section>
        <h2>Preferences</h2>
        <div className="stack">
          <label className="row">
            <input type="checkbox" style={{ width: 'auto' }} checked={shadowMode} onChange={(e) => void setShadowMode(e.target.checked)} />
            Shadow mode (plan without executing)
          </label>
          <Switch
            label="Always-on floating dot"
            hint="Keep the dot above every window; off means a plain chat window"
            checked={dotEnabled}
            onChange={(on) => void setDotEnabled(on)}
          />
          <Switch
            label="Speak answers aloud"
            hint={`${voice?.engine || 'no speech engine detected'}${voice?.available ? ' — uses the engine already on this machine, offline' : ''}`}
            checked={speakAnswers}
            onChange={(on) => void setSpeakAnswers(on)}
          />
          <div className="row">
            <button onClick={() => void testVoice()}>
              Test voice
            </button>
            {voiceMessage ? <span className="subtle">{voiceMessage}</span> : null}
          </div>
          {voiceFix ? <div className="subtle">No engine found: {voiceFix}</div> : null}
        </div>
      </section>

      <section>
        <h2>Appearance</h2>
        <ThemeStudio />
      </section>

      {settings ? (
        <div className="notice">
          {mono('reasoning model: ', String(settings.models?.primary))}
          {mono('agent runtime: ', String(settings.agent?.runtime))}
          {mono('sandbox: ', String(settings.sandbox?.provider))}
          {mono('research: ', String(settings.research?.provider))}
        </div>
      ) : null}
    </div>
  );
}
