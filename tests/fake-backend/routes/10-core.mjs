// The operations the web application's core calls: accounts, chat and research, tasks that
// run step by step and report through events, approvals and decisions, the stop switch,
// providers and the dashboard summary.
//
// A chat request makes a task that runs on its own timer: task_received, context_built,
// plan_created, then per step execution_started and tool_completed, then completed, with
// dot_status events between. A message that mentions "download" or "delete" plans a risky
// step that waits for an approval. Mode "ask" and shadow requests plan without executing.
//
// Test controls (POST /__fake/<name>, JSON body):
//   pace          {ms}: the time between two steps of a task (default 150)
//   multi-user    {on, accounts: [{name, password, role}], open_registration}: accounts
//   tasks         answers every task the fake holds
// With accounts on (NIMRA_FAKE_MULTI_USER=1 or the control), every operation but health and
// the sign-in ones needs "Authorization: Bearer <token>", and /ws its access_token.
import { randomBytes } from 'node:crypto';

const openPaths = new Set(['/health', '/auth/status', '/auth/login', '/auth/register', '/auth/me']);
const ended = new Set(['COMPLETED', 'FAILED', 'CANCELLED']);

export function register(api) {
  const { state } = api;
  const tasks = new Map();
  const approvals = new Map();
  const users = new Map(); // name -> { name, password, role }
  const tokens = new Map(); // token -> name
  const invites = new Set();
  let openRegistration = false;
  let pace = Number(process.env.NIMRA_FAKE_TASK_STEP_MS || 150);
  let nextId = 1;
  const providers = { local: 'connected', openai: 'missing key', search: 'available' };

  const now = () => new Date().toISOString();
  const id = (prefix) => `${prefix}_${nextId++}`;
  const { refuse } = api;
  const dot = (status, message = '') => api.emit('dot_status', { message, data: { status } });

  // ---- accounts ----

  function bearer(headers) {
    const m = /^Bearer (.+)$/.exec(headers.authorization || '');
    return m ? m[1] : '';
  }
  function userOf(token) {
    const name = tokens.get(token);
    const user = name ? users.get(name) : undefined;
    return user ? { name: user.name, role: user.role } : undefined;
  }
  function signIn(user) {
    const token = randomBytes(18).toString('base64url');
    tokens.set(token, user.name);
    return { token, user: { name: user.name, role: user.role } };
  }

  api.guard = ({ path, headers }) => {
    if (!state.multiUser || openPaths.has(path)) return undefined;
    if (userOf(bearer(headers))) return undefined;
    return { status: 401, json: { error: { code: 'AUTH_REQUIRED', message: 'Sign in to use this Nimra.', recoverable: false } } };
  };
  api.allowSocket = (url) => !state.multiUser || Boolean(userOf(url.searchParams.get('access_token') || ''));

  api.control('multi-user', (body = {}) => {
    state.multiUser = body.on !== false;
    if (Array.isArray(body.accounts)) {
      users.clear();
      tokens.clear();
      for (const a of body.accounts) users.set(a.name, { name: a.name, password: a.password, role: a.role || 'member' });
    }
    if (typeof body.open_registration === 'boolean') openRegistration = body.open_registration;
    return { ok: true, multi_user: state.multiUser, accounts: users.size };
  });
  api.control('pace', (body = {}) => {
    pace = Number(body.ms ?? pace);
    return { ok: true, pace };
  });
  api.control('tasks', () => [...tasks.values()].map(publicTask));

  api.route('GET', '/auth/status', () => ({
    multi_user: state.multiUser,
    accounts: users.size,
    open_registration: openRegistration,
    required: state.multiUser,
  }));
  api.route('POST', '/auth/login', ({ body }) => {
    const user = users.get(String(body?.name ?? ''));
    if (!user || user.password !== body?.password) return refuse(401, 'BAD_LOGIN', 'Wrong name or password.');
    return signIn(user);
  });
  api.route('POST', '/auth/register', ({ body }) => {
    const name = String(body?.name ?? '').trim();
    const password = String(body?.password ?? '');
    if (!name || password.length < 8) return refuse(422, 'BAD_ACCOUNT', 'A name and a password of at least 8 characters are needed.');
    if (users.has(name)) return refuse(409, 'NAME_TAKEN', `The name ${name} is taken.`);
    const invite = String(body?.invite_code ?? '');
    if (users.size > 0 && !openRegistration) {
      if (!invites.has(invite)) return refuse(403, 'INVITE_REQUIRED', 'That invite code is not valid.');
      invites.delete(invite);
    }
    const user = { name, password, role: users.size === 0 ? 'owner' : 'member' };
    users.set(name, user);
    return signIn(user);
  });
  api.route('GET', '/auth/me', ({ headers }) => {
    const token = bearer(headers);
    if (!token) return refuse(401, 'AUTH_REQUIRED', 'Sign in to use this Nimra.');
    const user = userOf(token);
    return user ? { user } : {};
  });
  api.route('POST', '/auth/invites', () => {
    const code = randomBytes(4).toString('hex').toUpperCase();
    invites.add(code);
    return { invite_code: code };
  });

  // ---- tasks ----

  function publicTask(t) {
    return {
      id: t.id,
      title: t.title,
      status: t.status,
      source: t.source,
      updated_at: t.updated_at,
      answer: t.answer,
      error: t.error,
      steps: t.plan.steps
        .filter((s) => s.status !== 'PENDING')
        .map((s) => ({ sequence: s.index, status: s.status, error: s.error, verification: s.verification })),
      sources: t.sources,
    };
  }

  function makePlan(message, risky) {
    const steps = [
      { description: 'Read the request and what is on screen', tool: 'context', risk: 'LOW' },
      { description: risky ? 'Move 3 files from Downloads to the bin' : 'Work out the answer', tool: risky ? 'files.move' : 'reason', risk: risky ? 'HIGH' : 'LOW' },
      { description: 'Write the answer', tool: 'respond', risk: 'LOW' },
    ];
    return {
      steps: steps.map((s, index) => ({
        id: `step_${index}`,
        index,
        status: 'PENDING',
        risk: s.risk,
        action: { description: s.description, tool: s.tool },
        verdict: s.risk === 'HIGH' ? 'APPROVAL' : 'ALLOW',
        error: null,
        verification: null,
      })),
      degraded: false,
      used_model: 'fake-small',
      model_tier: 'local',
    };
  }

  function touch(t, changes) {
    Object.assign(t, changes, { updated_at: now() });
  }

  function schedule(t, fn) {
    t.timer = setTimeout(() => {
      t.timer = null;
      if (!ended.has(t.status)) fn();
    }, pace);
  }

  function createTask({ message, mode, shadow, source }) {
    const risky = /download|delete/i.test(message);
    const t = {
      id: id('task'),
      title: message.slice(0, 60) || 'Attachment',
      message,
      mode,
      shadow,
      status: 'PLANNING',
      source: source || 'desktop',
      updated_at: now(),
      answer: '',
      error: null,
      sources: [],
      plan: makePlan(message, risky),
      approval: null,
      timer: null,
    };
    tasks.set(t.id, t);
    schedule(t, () => receive(t));
    return t;
  }

  function receive(t) {
    api.emit('task_received', { task_id: t.id, message: `Received: ${t.title}` });
    dot('THINKING', 'planning');
    schedule(t, () => {
      api.emit('context_built', { task_id: t.id, message: 'Context ready' });
      schedule(t, () => planned(t));
    });
  }

  function planned(t) {
    touch(t, { status: 'IN_PROGRESS' });
    api.emit('plan_created', { task_id: t.id, message: `${t.plan.steps.length} steps`, data: { plan: t.plan } });
    if (t.shadow || t.mode === 'ask') {
      schedule(t, () => {
        for (const s of t.plan.steps) s.status = 'SKIPPED';
        const answer = `Here is the plan for “${t.message}” — nothing was executed.`;
        touch(t, { status: 'COMPLETED', answer });
        api.emit(t.shadow ? 'shadow_plan' : 'completed', { task_id: t.id, message: 'Plan ready' });
        dot('COMPLETED');
      });
      return;
    }
    schedule(t, () => runStep(t, 0));
  }

  function runStep(t, index) {
    const step = t.plan.steps[index];
    if (!step) return finish(t);
    if (step.verdict === 'APPROVAL' && !t.approved) {
      step.status = 'WAITING_APPROVAL';
      const approval = {
        id: id('appr'),
        task_id: t.id,
        description: step.action.description,
        risk: step.risk,
        action: step.action.tool,
        preview: ['~/Downloads/report-old.pdf', '~/Downloads/setup.exe', '~/Downloads/notes (1).txt'],
        payload: { reasons: ['moves files out of your home folder'] },
        status: 'PENDING',
        created_at: now(),
        decision_note: '',
        step: index,
      };
      approvals.set(approval.id, approval);
      t.approval = approval.id;
      touch(t, { status: 'WAITING_APPROVAL' });
      api.emit('approval_required', { task_id: t.id, message: `Approval needed: ${approval.description}`, data: { approval: publicApproval(approval) } });
      dot('APPROVAL_REQUIRED', approval.description);
      return;
    }
    step.status = 'RUNNING';
    api.emit('execution_started', { task_id: t.id, message: step.action.description, data: { step: index } });
    dot('EXECUTING', step.action.description);
    schedule(t, () => {
      step.status = 'COMPLETED';
      step.verification = { checks: [{ name: 'step finished', passed: true }] };
      api.emit('tool_completed', { task_id: t.id, message: step.action.tool, data: { step: index } });
      schedule(t, () => runStep(t, index + 1));
    });
  }

  function finish(t) {
    touch(t, {
      status: 'COMPLETED',
      answer: `Nimra (fake) finished: ${t.message || 'your attachments'}`,
      sources: [{ title: 'Fake source', url: 'https://example.com/fake-source' }],
    });
    api.emit('completed', { task_id: t.id, message: 'Task completed' });
    dot('COMPLETED', '');
  }

  function kill(t) {
    if (ended.has(t.status)) return false;
    if (t.timer) clearTimeout(t.timer);
    t.timer = null;
    touch(t, { status: 'CANCELLED', error: 'Stopped by you.' });
    api.emit('killed', { task_id: t.id, message: 'Task stopped' });
    return true;
  }

  function publicApproval(a) {
    const { step: _step, task_id: _task, ...rest } = a;
    void _step;
    void _task;
    return rest;
  }

  function chatResult(t, withSources = true) {
    const result = {
      task_id: t.id,
      answer: t.answer,
      status: t.status,
      plan: t.status === 'PLANNING' ? null : t.plan,
      approvals: [...approvals.values()].filter((a) => a.task_id === t.id).map(publicApproval),
    };
    if (withSources) result.sources = t.sources;
    return result;
  }

  // The security status reports the tasks still under way.
  state.activeTasks = () => [...tasks.values()].filter((t) => !ended.has(t.status)).map((t) => t.id);

  api.route('POST', '/chat', ({ body }) => {
    if (!body || typeof body.message !== 'string') return refuse(422, 'BAD_REQUEST', 'message is required');
    const t = createTask({ message: body.message, mode: body.mode, shadow: body.shadow === true, source: body.source });
    return chatResult(t);
  });

  api.route('POST', '/research', ({ body }) => {
    const query = String(body?.query ?? '');
    return {
      summary: `Fake research on “${query}” (${body?.depth ?? 'quick'}).`,
      sources: [
        { title: 'First fake source', url: 'https://example.com/one' },
        { title: '', url: 'https://example.com/two' },
      ],
    };
  });

  api.route('GET', '/tasks', ({ query }) => {
    const status = query.get('status');
    return [...tasks.values()].filter((t) => !status || t.status === status).map(publicTask);
  });
  api.route('GET', '/tasks/:id', ({ params }) => {
    const t = tasks.get(params.id);
    return t ? publicTask(t) : refuse(404, 'NOT_FOUND', `No task ${params.id}`);
  });
  api.route('POST', '/tasks', ({ body }) => publicTask(createTask({ message: String(body?.title ?? ''), source: 'dashboard' })));
  api.route('POST', '/tasks/:id/cancel', ({ params }) => {
    const t = tasks.get(params.id);
    if (!t) return refuse(404, 'NOT_FOUND', `No task ${params.id}`);
    kill(t);
    return publicTask(t);
  });
  api.route('POST', '/tasks/:id/run', ({ params }) => {
    const old = tasks.get(params.id);
    if (!old) return refuse(404, 'NOT_FOUND', `No task ${params.id}`);
    return publicTask(createTask({ message: old.message, source: old.source }));
  });
  api.route('DELETE', '/tasks/:id', ({ params }) => {
    const t = tasks.get(params.id);
    if (!t) return refuse(404, 'NOT_FOUND', `No task ${params.id}`);
    kill(t);
    tasks.delete(params.id);
    return api.reply(204);
  });

  // ---- approvals and the stop switch ----

  api.route('GET', '/approvals', ({ query }) => {
    const all = query.get('include_resolved') === 'true';
    return [...approvals.values()].filter((a) => all || a.status === 'PENDING').map(publicApproval);
  });
  api.route('POST', '/approvals/:id', ({ params, body }) => {
    const a = approvals.get(params.id);
    if (!a) return refuse(404, 'NOT_FOUND', `No approval ${params.id}`);
    if (a.status !== 'PENDING') return refuse(409, 'ALREADY_DECIDED', 'That approval was already decided.');
    const t = tasks.get(a.task_id);
    const approve = body?.decision === 'approve';
    Object.assign(a, { status: approve ? 'APPROVED' : 'REJECTED', decision_note: String(body?.note ?? '') });
    api.emit('approval_resolved', { task_id: a.task_id, message: a.status, data: { approval_id: a.id, scope: body?.scope ?? 'once' } });
    if (t && !ended.has(t.status)) {
      if (approve) {
        // The decision runs the rest of the task before it answers.
        t.approved = true;
        for (const s of t.plan.steps.slice(a.step)) {
          s.status = 'COMPLETED';
          s.verification = { checks: [{ name: 'step finished', passed: true }] };
        }
        finish(t);
      } else {
        t.plan.steps[a.step].status = 'SKIPPED';
        for (const s of t.plan.steps.slice(a.step + 1)) s.status = 'SKIPPED';
        touch(t, { status: 'COMPLETED', answer: `Left everything as it was: you rejected “${a.description}”.` });
        api.emit('completed', { task_id: t.id, message: 'Task completed' });
        dot('COMPLETED');
      }
    }
    return t ? chatResult(t, false) : { task_id: a.task_id, answer: '', status: 'CANCELLED', plan: null, approvals: [] };
  });

  api.route('POST', '/security/kill', ({ query }) => {
    const only = query.get('task_id');
    if (only && !tasks.has(only)) return refuse(404, 'NOT_FOUND', `No task ${only}`);
    const killed = [];
    for (const t of only ? [tasks.get(only)] : tasks.values()) if (kill(t)) killed.push(t.id);
    dot('KILLED', killed.length ? `stopped ${killed.length} task(s)` : 'nothing was running');
    return { killed };
  });

  // ---- providers and the summary (settings, security and voice: 50-settings.mjs) ----

  api.route('GET', '/settings/providers', () => ({ ...providers }));
  api.route('GET', '/dashboard', () => {
    const all = [...tasks.values()];
    const pending = [...approvals.values()].filter((a) => a.status === 'PENDING').length;
    const byStatus = {};
    for (const t of all) byStatus[t.status] = (byStatus[t.status] ?? 0) + 1;
    const progress = (t) => Math.round((100 * t.plan.steps.filter((s) => s.status === 'COMPLETED').length) / t.plan.steps.length);
    return {
      providers: { ...providers },
      tasks: {
        total: all.length,
        running: all.filter((t) => !ended.has(t.status)).length,
        completed: all.filter((t) => t.status === 'COMPLETED').length,
        by_status: byStatus,
        in_progress: all.filter((t) => !ended.has(t.status)).map((t) => ({ id: t.id, title: t.title, progress: progress(t) })),
      },
      approvals_pending: pending,
      approvals: { pending },
      recent: all.slice(-5).map(publicTask),
      // Other areas' route modules add their own counts (automations, memory).
      ...(state.dashboardParts?.() ?? {}),
    };
  });
}
