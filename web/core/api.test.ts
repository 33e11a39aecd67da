import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type ApiModule = typeof import('./api');

interface Sent {
  url: string;
  method: string;
  body: unknown;
  headers: Record<string, string>;
}

function fakeFetch(respond: () => Response | Promise<Response> = () => json(200, {})) {
  const sent: Sent[] = [];
  const fetchMock = vi.fn(async (url: string, init: RequestInit = {}) => {
    sent.push({
      url,
      method: init.method ?? 'GET',
      body: init.body === undefined ? undefined : JSON.parse(String(init.body)),
      headers: init.headers as Record<string, string>,
    });
    return respond();
  });
  vi.stubGlobal('fetch', fetchMock);
  return { sent, fetchMock };
}

function json(status: number, body: unknown, statusText = ''): Response {
  return new Response(body === undefined ? null : JSON.stringify(body), {
    status,
    statusText,
    headers: { 'Content-Type': 'application/json' },
  });
}

async function load(): Promise<ApiModule> {
  vi.resetModules();
  return import('./api');
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.unstubAllGlobals());

describe('api operations', () => {
  // [call, method, address after the base, body (undefined: none)]
  const table: [string, (a: ApiModule['api']) => Promise<unknown>, string, string, unknown][] = [
    ['health', (a) => a.health(), 'GET', '/health', undefined],
    ['dashboard', (a) => a.dashboard(), 'GET', '/dashboard', undefined],
    ['providers', (a) => a.providers(), 'GET', '/settings/providers', undefined],
    ['settings', (a) => a.settings(), 'GET', '/settings', undefined],
    ['updateSettings', (a) => a.updateSettings({ shadow_mode: true }), 'PATCH', '/settings', { shadow_mode: true }],
    ['keyList', (a) => a.keyList(), 'GET', '/settings/keys', undefined],
    ['keySet', (a) => a.keySet('openai', 'sk-1'), 'PUT', '/settings/keys/openai', { value: 'sk-1' }],
    ['keyClear', (a) => a.keyClear('openai'), 'DELETE', '/settings/keys/openai', undefined],
    [
      'chat with defaults',
      (a) => a.chat({ message: 'hi' }),
      'POST',
      '/chat',
      { message: 'hi', background: false, source: 'desktop', context: { screen: false, region: null, image: null, attachments: [] } },
    ],
    [
      'chat with a region and no image',
      (a) => a.chat({ message: 'm', background: true, shadow: false, mode: 'ask', region: { x: 1, y: 2, width: 3, height: 4 } }),
      'POST',
      '/chat',
      {
        message: 'm',
        background: true,
        shadow: false,
        mode: 'ask',
        source: 'desktop',
        context: { screen: true, region: { x: 1, y: 2, width: 3, height: 4 }, image: null, attachments: [] },
      },
    ],
    [
      'chat with an image and attachments',
      (a) => a.chat({ message: '', image: 'AAAA', attachments: [{ name: 'a.txt', mime: 'text/plain', data: 'eA==' }] }),
      'POST',
      '/chat',
      {
        message: '',
        background: false,
        source: 'desktop',
        context: { screen: true, region: null, image: 'AAAA', attachments: [{ name: 'a.txt', mime: 'text/plain', data: 'eA==' }] },
      },
    ],
    ['attachmentLimits', (a) => a.attachmentLimits(), 'GET', '/chat/attachments', undefined],
    ['screenAnalyze', (a) => a.screenAnalyze({ image: 'x' }), 'POST', '/screen/analyze', { image: 'x', with_reasoning: true }],
    ['research', (a) => a.research('rust'), 'POST', '/research', { query: 'rust', depth: 'quick' }],
    ['research deep', (a) => a.research('rust', 'deep'), 'POST', '/research', { query: 'rust', depth: 'deep' }],
    ['researchSources', (a) => a.researchSources(), 'GET', '/research/sources', undefined],
    ['chatTools', (a) => a.chatTools(), 'GET', '/chat/tools', undefined],
    ['screenPrivacy', (a) => a.screenPrivacy(), 'GET', '/screen/privacy', undefined],
    ['tasks', (a) => a.tasks(), 'GET', '/tasks', undefined],
    ['tasks by status', (a) => a.tasks('IN PROGRESS'), 'GET', '/tasks?status=IN%20PROGRESS', undefined],
    ['task', (a) => a.task('t-1'), 'GET', '/tasks/t-1', undefined],
    ['task with a slash in its id', (a) => a.task('a/b?c'), 'GET', '/tasks/a%2Fb%3Fc', undefined],
    ['createTask', (a) => a.createTask({ title: 'x' }), 'POST', '/tasks', { title: 'x' }],
    ['cancelTask', (a) => a.cancelTask('t1'), 'POST', '/tasks/t1/cancel', undefined],
    ['runTask', (a) => a.runTask('t1'), 'POST', '/tasks/t1/run', undefined],
    ['deleteTask', (a) => a.deleteTask('t1'), 'DELETE', '/tasks/t1', undefined],
    ['approvals', (a) => a.approvals(), 'GET', '/approvals', undefined],
    ['approvals with resolved', (a) => a.approvals(true), 'GET', '/approvals?include_resolved=true', undefined],
    ['decide with defaults', (a) => a.decide('ap1', 'approve'), 'POST', '/approvals/ap1', { decision: 'approve', note: '', scope: 'once' }],
    [
      'decide lasting',
      (a) => a.decide('ap1', 'reject', 'no', undefined, 'lifetime'),
      'POST',
      '/approvals/ap1',
      { decision: 'reject', note: 'no', scope: 'lifetime' },
    ],
    ['automations', (a) => a.automations(), 'GET', '/automations', undefined],
    [
      'createAutomation',
      (a) => a.createAutomation({ name: 'n', schedule: 's', task: 't' }),
      'POST',
      '/automations',
      { name: 'n', schedule: 's', task: 't' },
    ],
    ['setAutomationStatus', (a) => a.setAutomationStatus('au1', 'paused'), 'PATCH', '/automations/au1', { status: 'paused' }],
    ['runAutomation', (a) => a.runAutomation('au1'), 'POST', '/automations/au1/run', undefined],
    ['deleteAutomation', (a) => a.deleteAutomation('au1'), 'DELETE', '/automations/au1', undefined],
    ['memories', (a) => a.memories(), 'GET', '/memory', undefined],
    ['memories filtered', (a) => a.memories({ type: 'fact', search: 'a b&c' }), 'GET', '/memory?type=fact&search=a+b%26c', undefined],
    ['memories with empty values', (a) => a.memories({ type: '', search: '' }), 'GET', '/memory', undefined],
    ['memoryStats', (a) => a.memoryStats(), 'GET', '/memory/stats', undefined],
    ['recall', (a) => a.recall('a b&c'), 'GET', '/memory/recall?q=a%20b%26c', undefined],
    ['remember', (a) => a.remember({ content: 'c', importance: 2 }), 'POST', '/memory', { content: 'c', importance: 2 }],
    ['forget', (a) => a.forget('m1'), 'DELETE', '/memory/m1', undefined],
    ['skills', (a) => a.skills(), 'GET', '/skills', undefined],
    ['runSkill', (a) => a.runSkill('tidy up'), 'POST', '/skills/tidy%20up/run', undefined],
    ['deleteSkill', (a) => a.deleteSkill('tidy'), 'DELETE', '/skills/tidy', undefined],
    ['activity', (a) => a.activity(), 'GET', '/activity?limit=100', undefined],
    ['activity limited', (a) => a.activity(20), 'GET', '/activity?limit=20', undefined],
    ['taskActivity', (a) => a.taskActivity('t1'), 'GET', '/activity/t1', undefined],
    ['trace', (a) => a.trace(), 'GET', '/debug/trace?limit=80', undefined],
    ['security', (a) => a.security(), 'GET', '/security/status', undefined],
    ['permissions', (a) => a.permissions(), 'GET', '/security/permissions', undefined],
    ['skillScan', (a) => a.skillScan(), 'GET', '/security/skills', undefined],
    ['kill all', (a) => a.kill(), 'POST', '/security/kill', undefined],
    ['kill one', (a) => a.kill('t 1'), 'POST', '/security/kill?task_id=t%201', undefined],
    ['grants', (a) => a.grants(), 'GET', '/security/grants', undefined],
    ['revokeGrant', (a) => a.revokeGrant('g1'), 'DELETE', '/security/grants/g1', undefined],
    ['doctor', (a) => a.doctor(), 'GET', '/doctor', undefined],
    ['usage', (a) => a.usage(), 'GET', '/system/usage', undefined],
    ['resetUsage', (a) => a.resetUsage(), 'POST', '/system/reset-usage', undefined],
    ['consolidate', (a) => a.consolidate(), 'POST', '/system/consolidate?dry_run=false', undefined],
    ['consolidate dry', (a) => a.consolidate(true), 'POST', '/system/consolidate?dry_run=true', undefined],
    ['journal', (a) => a.journal('j1'), 'GET', '/system/journal/j1', undefined],
    ['authStatus', (a) => a.authStatus(), 'GET', '/auth/status', undefined],
    ['login', (a) => a.login('ada', 'secret12'), 'POST', '/auth/login', { name: 'ada', password: 'secret12' }],
    ['register', (a) => a.register('ada', 'secret12'), 'POST', '/auth/register', { name: 'ada', password: 'secret12', invite_code: '' }],
    ['register with invite', (a) => a.register('ada', 'secret12', 'INV'), 'POST', '/auth/register', { name: 'ada', password: 'secret12', invite_code: 'INV' }],
    ['me', (a) => a.me(), 'GET', '/auth/me', undefined],
    ['createInvite', (a) => a.createInvite(), 'POST', '/auth/invites', undefined],
    ['identity', (a) => a.identity(), 'GET', '/identity', undefined],
    ['identityDocument', (a) => a.identityDocument('SOUL.md'), 'GET', '/identity/SOUL.md', undefined],
    ['identityDocument encoded', (a) => a.identityDocument('my notes#1'), 'GET', '/identity/my%20notes%231', undefined],
    ['saveIdentityDocument', (a) => a.saveIdentityDocument('SOUL.md', 'x'), 'PUT', '/identity/SOUL.md', { content: 'x' }],
    ['interceptors', (a) => a.interceptors(), 'GET', '/interceptors', undefined],
    ['reloadInterceptors', (a) => a.reloadInterceptors(), 'POST', '/interceptors/reload', undefined],
    ['testInterceptors', (a) => a.testInterceptors('shell', { cmd: 'ls' }), 'POST', '/interceptors/evaluate', { tool: 'shell', params: { cmd: 'ls' } }],
    ['canonical', (a) => a.canonical(), 'GET', '/canonical', undefined],
    ['stateFact', (a) => a.stateFact({ content: 'sky is blue' }), 'POST', '/canonical', { content: 'sky is blue' }],
    ['pinFact', (a) => a.pinFact('f1', true), 'POST', '/canonical/f1/pin?pinned=true', undefined],
    ['unpinFact', (a) => a.pinFact('f1', false), 'POST', '/canonical/f1/pin?pinned=false', undefined],
    ['forgetFact', (a) => a.forgetFact('f1'), 'DELETE', '/canonical/f1', undefined],
    ['voice', (a) => a.voice(), 'GET', '/voice', undefined],
    ['speak', (a) => a.speak('hello'), 'POST', '/voice/speak', { text: 'hello', force: false }],
  ];

  it.each(table)('%s', async (_name, call, method, address, body) => {
    const { sent } = fakeFetch();
    const { api } = await load();
    await call(api);
    expect(sent).toHaveLength(1);
    expect(sent[0].method).toBe(method);
    expect(sent[0].url).toBe(`http://127.0.0.1:8756${address}`);
    expect(sent[0].body).toEqual(body);
    expect(sent[0].headers['Content-Type']).toBe('application/json');
  });

  it('covers every method of api', async () => {
    const { api } = await load();
    const covered = new Set(table.map(([name]) => name.split(' ')[0]));
    covered.add('pinFact');
    const missing = Object.keys(api).filter((m) => !covered.has(m));
    expect(missing).toEqual([]);
    expect(Object.keys(api)).toHaveLength(67);
  });

  // Backend data must never steer a request to another operation.
  it.each([
    ['task', (a: ApiModule['api']) => a.task('..')],
    ['task', (a: ApiModule['api']) => a.task('.')],
    ['deleteTask', (a: ApiModule['api']) => a.deleteTask('')],
    ['cancelTask', (a: ApiModule['api']) => a.cancelTask('..')],
    ['decide', (a: ApiModule['api']) => a.decide('..', 'approve')],
    ['deleteSkill', (a: ApiModule['api']) => a.deleteSkill('..')],
    ['saveIdentityDocument', (a: ApiModule['api']) => a.saveIdentityDocument('..', 'x')],
    ['kill', (a: ApiModule['api']) => a.kill('..')],
    ['tasks', (a: ApiModule['api']) => a.tasks('.')],
  ])('%s refuses a dot segment before any request', async (_name, call) => {
    const { fetchMock } = fakeFetch();
    const { api, ApiError } = await load();
    const failure = await call(api).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect((failure as InstanceType<typeof ApiError>).code).toBe('INVALID_ARGUMENT');
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('escapes a name that holds path characters into one segment', async () => {
    const { sent } = fakeFetch();
    const { api } = await load();
    await api.runSkill('../security/kill');
    expect(sent[0].url).toBe('http://127.0.0.1:8756/skills/..%2Fsecurity%2Fkill/run');
    expect(new URL(sent[0].url).pathname).toBe('/skills/..%2Fsecurity%2Fkill/run');
  });
});

describe('error mapping', () => {
  const help = 'This backend requires an API token.';
  // [status, status text, body, code, message (prefix), recoverable]
  const table: [number, string, unknown, string, string, boolean][] = [
    [500, 'Internal Server Error', 'not json', 'HTTP_500', 'Internal Server Error', false],
    [404, 'Not Found', { detail: 'x' }, 'HTTP_404', 'Not Found', false],
    [409, 'Conflict', { error: { code: 'BUSY', message: 'Already running', recoverable: true } }, 'BUSY', 'Already running', true],
    [422, 'Unprocessable Entity', { error: { message: 'Bad field' } }, 'HTTP_422', 'Bad field', false],
    [503, 'Service Unavailable', { error: { code: 'WARMING' } }, 'WARMING', 'Service Unavailable', false],
    [400, 'Bad Request', { error: {} }, 'HTTP_400', 'Bad Request', false],
    [401, 'Unauthorized', { error: { code: 'NO_TOKEN', message: 'token please', recoverable: true } }, 'NO_TOKEN', help, true],
    [401, 'Unauthorized', undefined, 'HTTP_401', help, false],
    [403, 'Forbidden', { error: { code: 'DENIED', message: 'nope' } }, 'DENIED', 'nope', false],
  ];

  it.each(table)('%i %s', async (status, statusText, body, code, message, recoverable) => {
    fakeFetch(() =>
      typeof body === 'string' ? new Response(body, { status, statusText }) : json(status, body, statusText),
    );
    const { api, ApiError } = await load();
    const failure = (await api.settings().catch((e: unknown) => e)) as InstanceType<typeof ApiError>;
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toBeInstanceOf(Error);
    expect(failure.code).toBe(code);
    expect(failure.message.startsWith(message)).toBe(true);
    expect(failure.recoverable).toBe(recoverable);
    expect(failure.status).toBe(status);
  });

  it('turns a network failure into an unreachable backend', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    const { api } = await load();
    await expect(api.health()).rejects.toMatchObject({
      code: 'BACKEND_UNREACHABLE',
      message: "Nimra's backend is not reachable at http://127.0.0.1:8756. Is it running?",
      recoverable: true,
    });
  });

  it.each(['login', 'register'] as const)('%s shows the backend own 401 text', async (method) => {
    fakeFetch(() => json(401, { error: { code: 'BAD_LOGIN', message: 'Wrong name or password' } }, 'Unauthorized'));
    const { api } = await load();
    await expect(api[method]('ada', 'password1')).rejects.toMatchObject({ code: 'BAD_LOGIN', message: 'Wrong name or password' });
  });

  it('answers 204 with no value and other 2xx with the parsed body', async () => {
    let next = new Response(null, { status: 204 });
    fakeFetch(() => next);
    const { api } = await load();
    expect(await api.deleteTask('t1')).toBeUndefined();
    next = json(201, { id: 'x' });
    expect(await api.createTask({ title: 'x' })).toEqual({ id: 'x' });
  });

  it('lets a 2xx body that is not JSON fail with the reader error', async () => {
    fakeFetch(() => new Response('<html>', { status: 200 }));
    const { api, ApiError } = await load();
    const failure = await api.health().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(SyntaxError);
    expect(failure).not.toBeInstanceOf(ApiError);
  });
});

describe('address and tokens', () => {
  it.each([
    ['http://host:1/', 'http://host:1'],
    ['http://host:1//', 'http://host:1/'],
    [' http://host ', ' http://host '],
    ['', ''],
  ])('setBaseUrl(%j) keeps %j', async (typed, kept) => {
    const { sent } = fakeFetch();
    const mod = await load();
    mod.setBaseUrl(typed);
    expect(mod.getBaseUrl()).toBe(kept);
    expect(localStorage.getItem('nimra.baseUrl')).toBe(kept);
    await mod.api.health();
    expect(sent[0].url).toBe(`${kept}/health`);
  });

  it('reads the stored address at start and falls back to the default for an empty one', async () => {
    localStorage.setItem('nimra.baseUrl', 'https://me.hf.space');
    expect((await load()).getBaseUrl()).toBe('https://me.hf.space');
    localStorage.setItem('nimra.baseUrl', '');
    expect((await load()).getBaseUrl()).toBe('http://127.0.0.1:8756');
  });

  it('trims tokens and removes the key for a blank one', async () => {
    const mod = await load();
    mod.setApiToken('  abc  ');
    expect(mod.getApiToken()).toBe('abc');
    expect(localStorage.getItem('nimra.apiToken')).toBe('abc');
    mod.setApiToken('   ');
    expect(mod.getApiToken()).toBe('');
    expect(localStorage.getItem('nimra.apiToken')).toBeNull();
  });

  it('sends the account token before the API token, and the API token again once it is cleared', async () => {
    const { sent } = fakeFetch();
    const mod = await load();
    expect(mod.authHeaders()).toEqual({});
    mod.setApiToken('api');
    mod.setUserToken('user');
    await mod.api.health();
    expect(sent[0].headers.Authorization).toBe('Bearer user');
    mod.setUserToken('');
    await mod.api.health();
    expect(sent[1].headers.Authorization).toBe('Bearer api');
    expect(mod.authHeaders()).toEqual({ Authorization: 'Bearer api' });
  });

  it('puts its own Authorization over the caller one', async () => {
    const mod = await load();
    mod.setApiToken('mine');
    expect(mod.jsonHeaders({ authorization: 'Bearer other', 'X-A': '1' })).toEqual({
      'Content-Type': 'application/json',
      'X-A': '1',
      Authorization: 'Bearer mine',
    });
  });
});
