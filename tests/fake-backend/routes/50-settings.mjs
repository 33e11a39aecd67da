// The operations of the settings, security and diagnostics views: the backend settings and
// its onboarding steps, the user's own keys (stored here, answered only as a mask), the
// operator's credentials, voice, the security status with capture privacy, tool permissions
// and remembered folder grants, the doctor's report, model usage and memory maintenance.
//
// Test controls (POST /__fake/<name>, JSON body):
//   settings-reset   back to the seeded state
//   settings-state   replaces any of: settings, security, privacy, permissions, grants, doctor,
//                    usage, consolidation, operator, voice, onboarding (steps served as they are)
//   settings-fail    {method, path, status?, on?}: answer that request with an error body
//                    (status 500 unless given) until switched off
//   settings-keys    the stored key values, for tests that check what was sent
const userKeys = [
  { id: 'nebius', kind: 'secret' },
  { id: 'tavily', kind: 'secret' },
  { id: 'zilliz_token', kind: 'secret' },
  { id: 'zilliz_uri', kind: 'uri' },
];

function seed() {
  const soon = new Date(Date.now() + 3600000).toISOString();
  return {
    settings: {
      models: { primary: 'nemotron-fake-70b' },
      agent: { runtime: 'fake-runtime' },
      sandbox: { provider: 'local' },
      research: { provider: 'fake-search' },
      shadow_mode: false,
      voice_enabled: false,
    },
    keys: new Map([['tavily', 'tvly-fake-0123456789abcd']]),
    operator: [
      { id: 'mongodb_uri', set: true, why: 'Durable memory across restarts.' },
      { id: 'langsmith_api_key', set: false, why: 'Traces of every model call, when the operator wants them.' },
      { id: 'custom_operator_flag', set: false, why: 'Something only this operator uses.' },
    ],
    onboarding: undefined,
    voice: { engine: 'fake-tts', available: true, probe: { fix: '' } },
    security: {
      sandbox: { provider: 'local', isolation: 'none' },
      agent_runtime: { name: 'fake-runtime', available: true, toolsets: ['files', 'web', 'terminal'] },
      screen_capture: 'on request',
      continuous_monitoring: false,
      kill_switch_hotkey: 'Ctrl+Shift+Escape',
      require_write_approval: true,
      require_confirmation_for: ['fs_delete', 'terminal'],
      protected_paths: ['~/.ssh', '~/.gnupg', '/etc'],
      skill_scan: { mode: 'enforce', flagged: ['clipboard-sync'], blocked: [] },
      allowed_paths: ['~/Documents', '~/Downloads'],
      allowed_networks: ['api.example.com'],
      xeq: { enabled: false, mode: '' },
      policies: [
        { name: 'no-credential-reads', verdict: 'BLOCK', reason: 'Private keys and tokens are never read.' },
        { name: 'confirm-deletes', verdict: 'APPROVAL', reason: 'Deleting files asks first.' },
        { name: 'read-workspace', verdict: 'ALLOW', reason: 'Reading the workspace is automatic.' },
      ],
    },
    privacy: {
      captures_on: ['a region you select', 'the active window when you press the look hotkey'],
      retention: 'Images are kept only for the request that used them.',
    },
    permissions: {
      mode: 'agent',
      approval_threshold: 'MEDIUM',
      tools: [
        { tool: 'fs_read', risk_floor: 'LOW', automatic: true, can_deny: false, guards: [] },
        { tool: 'fs_move', risk_floor: 'MEDIUM', automatic: true, can_deny: true, guards: ['workspace roots'] },
        { tool: 'terminal', risk_floor: 'HIGH', automatic: false, can_deny: true, guards: ['command guard', 'timeout 60 s'] },
      ],
    },
    grants: [
      { id: 'grant_1', kind: 'lifetime', roots: ['~/Projects'], policy: 'read and write', expires_at: null },
      { id: 'grant_2', kind: 'once', roots: ['~/Pictures', '~/Videos'], policy: 'read', expires_at: soon },
    ],
    doctor: {
      overall: 'degraded',
      counts: { broken: 1, stale: 0, not_configured: 1, declined: 0, live: 2 },
      environment: { platform: 'Linux-fake-x86_64', python: '3.12.4' },
      fixes: [
        { id: 'vector_memory', label: 'Vector memory', state: 'not_configured', fix: 'Store the Zilliz token and URL in Settings.', env: 'ZILLIZ_URI' },
        { id: 'speech', label: 'Speech', state: 'broken', fix: 'Install a speech engine.', env: null },
      ],
      capabilities: [
        { id: 'reasoning', label: 'Reasoning model', state: 'live', optional: false, detail: 'nemotron-fake-70b answers.', fix: null, env: null },
        { id: 'vector_memory', label: 'Vector memory', state: 'not_configured', optional: true, detail: 'No vector store configured.', fix: 'Store the Zilliz token and URL in Settings.', env: 'ZILLIZ_URI' },
        { id: 'speech', label: 'Speech', state: 'broken', optional: true, detail: 'The speech engine exited.', fix: 'Install a speech engine.', env: null },
        { id: 'search', label: 'Web search', state: 'live', optional: true, detail: 'fake-search answers.', fix: null, env: null },
      ],
    },
    usage: {
      model: { calls: 12, prompt_tokens: 48210, completion_tokens: 9120, estimated_cost_usd: 0.0421, degraded_calls: 1, avg_latency_ms: 840 },
      pricing_configured: true,
      parvelquin: {
        calls: 5,
        saved_chars: 120400,
        saved_tokens: 30100,
        saved_pct: 38,
        by_label: { 'web page': { calls: 3, saved_chars: 100000 }, attachment: { calls: 2, saved_chars: 20400 } },
      },
      recent_calls: Array.from({ length: 10 }, (_, i) => ({
        model: i === 1 ? 'fallback-small' : 'nemotron-fake-70b',
        degraded: i === 1,
        purpose: i % 2 ? 'plan' : 'answer',
        total_tokens: 1200 + i,
        latency_ms: 700 + i * 10,
        at: new Date(Date.now() - i * 60000).toISOString(),
      })),
    },
    consolidation: { merged: 2, forgotten: 1, promoted: 1, journals_pruned: 3 },
  };
}

// What a key shows once saved: never the value, only that one is there and how it ends.
function mask(value) {
  const v = value.trim();
  return v.length > 8 ? `••••••••${v.slice(-4)}` : '••••••••';
}

export function register(api) {
  const { state, refuse } = api;
  let data = seed();

  // Every operation of this file can be made to fail by a test, by its method and path.
  const { route, failing } = api.failableRoutes('settings');

  api.control('settings-reset', () => {
    data = seed();
    failing.clear();
    return { ok: true };
  });
  api.control('settings-state', (body = {}) => {
    for (const key of ['security', 'privacy', 'permissions', 'grants', 'doctor', 'usage', 'consolidation', 'operator', 'voice', 'onboarding']) {
      if (Object.hasOwn(body, key)) data[key] = body[key];
    }
    if (body.settings) Object.assign(data.settings, body.settings);
    return { ok: true };
  });
  api.control('settings-keys', () => Object.fromEntries(data.keys));

  // ---- settings and keys ----

  route('GET', '/settings', () => ({ ...data.settings, multi_user: state.multiUser }));
  route('PATCH', '/settings', ({ body }) => {
    if (!body || typeof body !== 'object' || Array.isArray(body)) return refuse(422, 'BAD_REQUEST', 'expected an object');
    Object.assign(data.settings, body);
    return { ...data.settings };
  });

  const keyStatus = () =>
    userKeys.map(({ id, kind }) => {
      const value = data.keys.get(id);
      return { id, kind, set: Boolean(value), masked: value ? mask(value) : '' };
    });

  // Not an apiRequest operation: the page reads the body whatever the status.
  route('GET', '/settings/onboarding', () => {
    if (data.onboarding !== undefined) return data.onboarding;
    const has = (id) => data.keys.has(id);
    return {
      steps: [
        { id: 'backend', title: 'Backend reachable', done: true, state: 'ready', detail: 'This window reached the backend.' },
        { id: 'models', title: 'Reasoning model', done: has('nebius'), state: has('nebius') ? 'ready' : 'missing', detail: 'Needs the Nebius API key.' },
        { id: 'search', title: 'Web search', done: has('tavily'), state: has('tavily') ? 'ready' : 'missing', detail: 'Needs the Tavily API key.' },
        {
          id: 'memory',
          title: 'Vector memory',
          done: has('zilliz_token') && has('zilliz_uri'),
          state: has('zilliz_token') !== has('zilliz_uri') ? 'unreachable' : 'missing',
          detail: 'Needs the Zilliz token and its URL.',
        },
      ],
    };
  });

  route('GET', '/settings/keys', () => ({ keys: keyStatus(), operator: data.operator }));
  route('PUT', '/settings/keys/:id', ({ params, body }) => {
    if (!userKeys.some((k) => k.id === params.id)) return refuse(404, 'NOT_FOUND', `No user key ${params.id}`);
    if (typeof body?.value !== 'string' || !body.value.trim()) return refuse(422, 'BAD_REQUEST', 'value is required');
    data.keys.set(params.id, body.value);
    return { ok: true, id: params.id, set: true };
  });
  route('DELETE', '/settings/keys/:id', ({ params }) => {
    if (!userKeys.some((k) => k.id === params.id)) return refuse(404, 'NOT_FOUND', `No user key ${params.id}`);
    data.keys.delete(params.id);
    return api.reply(204);
  });

  // ---- voice ----

  route('GET', '/voice', () => ({ enabled: data.settings.voice_enabled === true, ...data.voice }));
  route('POST', '/voice/speak', ({ body }) => {
    if (typeof body?.text !== 'string' || !body.text.trim()) return refuse(422, 'BAD_REQUEST', 'text is required');
    if (!data.voice.available) return refuse(503, 'NO_SPEECH_ENGINE', 'No speech engine is available on this machine.');
    return { ok: true, spoken_chars: body.text.length, engine: data.voice.engine, forced: body.force === true };
  });

  // ---- security ----

  route('GET', '/security/status', () => ({
    active_tasks: state.activeTasks?.() ?? [],
    ...data.security,
    shadow_mode: data.settings.shadow_mode === true,
  }));
  route('GET', '/screen/privacy', () => data.privacy);
  route('GET', '/security/permissions', () => data.permissions);
  route('GET', '/security/grants', () => ({ grants: data.grants }));
  route('DELETE', '/security/grants/:id', ({ params }) => {
    const before = data.grants.length;
    data.grants = data.grants.filter((g) => g.id !== params.id);
    return before === data.grants.length ? refuse(404, 'NOT_FOUND', `No grant ${params.id}`) : api.reply(204);
  });

  // ---- diagnostics ----

  route('GET', '/doctor', () => data.doctor);
  route('GET', '/system/usage', () => data.usage);
  route('POST', '/system/reset-usage', () => {
    data.usage = {
      ...data.usage,
      model: { calls: 0, prompt_tokens: 0, completion_tokens: 0, estimated_cost_usd: 0, degraded_calls: 0, avg_latency_ms: 0 },
      parvelquin: { calls: 0, saved_chars: 0, saved_tokens: 0, saved_pct: 0, by_label: {} },
      recent_calls: [],
    };
    return { ok: true };
  });
  route('POST', '/system/consolidate', ({ query }) => {
    const answer = { ...data.consolidation };
    // A real run changes what it found; the next run finds nothing left to do.
    if (query.get('dry_run') !== 'true') data.consolidation = { merged: 0, forgotten: 0, promoted: 0, journals_pruned: 0 };
    return answer;
  });
}
