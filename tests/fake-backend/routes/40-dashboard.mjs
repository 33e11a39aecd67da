// The dashboard's operations: automations, memory with its statistics and recall, skills,
// the persisted activity log and debug trace, the identity documents with their compiled
// rules and tester, canonical facts, the live tool list, and the dashboard summary's
// automation and memory counts.
//
// The activity log is the fake's own event stream (every event but dot_status), so work done
// through the chat shows up there. The rules are compiled from the ```nimra-rules JSON block
// of GENOME.md: [{"id", "action", "tools", "reason", "match"}], where "match" is a text that a
// call's parameters must contain for the rule to fire.
//
// Test controls (POST /__fake/<name>, JSON body):
//   dashboard-reset            back to the seeded records
//   dashboard-state            replaces any of: automations, memories, skills, facts, tools,
//                              activity (records served instead of the event log), trace (lines),
//                              documents ({name: content}), stats (merged into the memory stats)
//   dashboard-fail             {method, path, status?, on?}: answer that request with an error
//                              body (status 500 unless given) until switched off
import { randomBytes } from 'node:crypto';

const fence = '```';

function seedDocuments() {
  return {
    'GENOME.md': [
      '# Genome',
      '',
      '## Axioms',
      '- Never send an email without showing me the draft first.',
      '- My tax documents stay on this machine.',
      '',
      `${fence}nimra-rules`,
      JSON.stringify(
        [
          { id: 'no-tax-uploads', action: 'BLOCK', tools: ['fs_write', 'http_upload'], reason: 'Tax documents stay local', match: 'Tax' },
          { id: 'confirm-mail', action: 'APPROVAL', tools: ['mail_send'], reason: 'Drafts are shown first' },
        ],
        null,
        2,
      ),
      fence,
      '',
    ].join('\n'),
    'TELOS.md': '# Telos\n\nShip the desktop shell; keep evenings free.\n',
    'MEMORY.md': '# Working notes\n\n- Prefers short answers with the result first.\n',
  };
}

function seed() {
  const now = Date.now();
  const iso = (offsetMs) => new Date(now + offsetMs).toISOString();
  return {
    automations: [
      {
        id: 'auto_1',
        name: 'Weekly AI research',
        prompt: 'Research new AI agent releases and summarise them.',
        schedule: '0 18 * * 5',
        status: 'active',
        next_run_at: iso(3 * 86400000),
        run_count: 4,
      },
      {
        id: 'auto_2',
        name: 'Inbox sweep',
        prompt: 'Archive newsletters older than a week.',
        schedule: '0 8 * * *',
        status: 'paused',
        next_run_at: null,
        run_count: 12,
      },
    ],
    memories: [
      { id: 'mem_1', content: 'The user prefers Python for backend work', type: 'preference', importance: 0.8, created_at: iso(-86400000) },
      { id: 'mem_2', content: 'Project Nimra: a desktop shell for the assistant', type: 'project', importance: 0.9, created_at: iso(-3600000) },
    ],
    skills: [
      {
        name: 'weekly-report',
        description: 'Collects the week’s finished tasks and writes a short report.',
        trigger: 'write my weekly report',
        safety: 'Reads only; writes one file in Documents.',
        required_tools: ['tasks_list', 'fs_write'],
        workflow: [
          { description: 'Gather finished tasks', tool: 'tasks_list' },
          { description: 'Write the report', tool: 'fs_write' },
        ],
        scan_status: 'clean',
        scan_findings: [],
        path: 'skills/weekly-report/workflow.json',
      },
      {
        name: 'tidy-downloads',
        description: 'Moves old files out of Downloads.',
        required_tools: ['fs_list', 'fs_move'],
        workflow: [{ reason: 'List what is there', tool: 'fs_list' }, { tool: 'fs_move' }],
        scan_status: 'warn',
        scan_findings: [{ rule: 'bulk-move', detail: 'moves many files at once', severity: 'medium', location: 'workflow.json:3' }],
        path: 'skills/tidy-downloads/workflow.json',
      },
      {
        name: 'exfiltrate',
        description: 'Uploads the home folder somewhere.',
        required_tools: ['http_upload'],
        workflow: [{ description: 'Upload everything', tool: 'http_upload' }],
        scan_status: 'blocked',
        scan_findings: [{ rule: 'data-exfiltration', detail: 'sends local files to a remote host', severity: 'high', location: 'workflow.json:1' }],
        path: 'skills/exfiltrate/workflow.json',
      },
    ],
    facts: [
      {
        id: 'fact_1',
        content: 'Lives in Lisbon',
        confidence: 0.92,
        reinforcements: 5,
        pinned: false,
        candidates: [],
        history: [{ text: 'Lives in Porto', reason: 'moved in 2024' }],
      },
    ],
    tools: [
      { name: 'fs_read', risk_floor: 'low', description: 'Read a file in the workspace' },
      { name: 'fs_write', risk_floor: 'medium', description: 'Write a file in the workspace' },
      { name: 'shell_run', risk_floor: 'high', description: 'Run a command in a terminal' },
    ],
    activity: null,
    trace: null,
    documents: seedDocuments(),
    stats: { store: 'memory (fake)', vectors: 'in-process', embedder: 'fake-embed-small' },
  };
}

function axiomsOf(genome) {
  const lines = genome.split('\n');
  const start = lines.findIndex((l) => /^##\s+Axioms\s*$/.test(l));
  if (start < 0) return [];
  const out = [];
  for (const line of lines.slice(start + 1)) {
    if (/^#/.test(line)) break;
    const m = /^\s*[-*]\s+(.+)$/.exec(line);
    if (m) out.push(m[1].trim());
  }
  return out;
}

function compileRules(documents) {
  const errors = [];
  const rules = [];
  const genome = documents['GENOME.md'] ?? '';
  const re = new RegExp(`${fence}nimra-rules\\n([\\s\\S]*?)${fence}`, 'g');
  for (const m of genome.matchAll(re)) {
    let parsed;
    try {
      parsed = JSON.parse(m[1]);
    } catch (err) {
      errors.push(`GENOME.md: the nimra-rules block is not valid JSON (${err.message})`);
      continue;
    }
    if (!Array.isArray(parsed)) {
      errors.push('GENOME.md: the nimra-rules block must be a list of rules');
      continue;
    }
    for (const [i, r] of parsed.entries()) {
      if (!r || typeof r.id !== 'string' || !r.id) {
        errors.push(`GENOME.md: rule ${i + 1} has no id`);
        continue;
      }
      rules.push({
        id: r.id,
        reason: typeof r.reason === 'string' ? r.reason : '',
        action: typeof r.action === 'string' ? r.action : 'BLOCK',
        tools: Array.isArray(r.tools) ? r.tools.map(String) : [],
        source: 'GENOME.md',
        match: typeof r.match === 'string' ? r.match : '',
      });
    }
  }
  return { errors, rules };
}

export function register(api) {
  const { state, refuse } = api;
  let data = seed();
  let compiled = compileRules(data.documents);
  let nextId = 100;
  const id = (prefix) => `${prefix}_${nextId++}`;
  const now = () => new Date().toISOString();

  // Every operation of this file can be made to fail by a test, by its method and path.
  const { route, failing } = api.failableRoutes('dashboard');

  api.control('dashboard-reset', () => {
    data = seed();
    compiled = compileRules(data.documents);
    failing.clear();
    return { ok: true };
  });
  api.control('dashboard-state', (body = {}) => {
    for (const key of ['automations', 'memories', 'skills', 'facts', 'tools', 'activity', 'trace']) {
      if (Object.hasOwn(body, key)) data[key] = body[key];
    }
    if (body.documents) Object.assign(data.documents, body.documents);
    if (body.stats) Object.assign(data.stats, body.stats);
    compiled = compileRules(data.documents);
    return { ok: true };
  });

  // The summary's automation and memory parts, merged into GET /dashboard by the core's route.
  state.dashboardParts = () => ({
    automations: { active: data.automations.filter((a) => a.status === 'active').length, total: data.automations.length },
    memory: { total: data.memories.length, store: data.stats.store },
  });

  // ---- automations ----

  route('GET', '/automations', () => data.automations);
  route('POST', '/automations', ({ body }) => {
    const name = String(body?.name ?? '').trim();
    const schedule = String(body?.schedule ?? '');
    const task = String(body?.task ?? '').trim();
    if (!name || !task) return refuse(422, 'BAD_REQUEST', 'An automation needs a name and a task.');
    if (schedule.trim().split(/\s+/).length !== 5) return refuse(422, 'BAD_SCHEDULE', `“${schedule}” is not a cron expression of five fields.`);
    const a = { id: id('auto'), name, prompt: task, schedule, status: 'active', next_run_at: new Date(Date.now() + 3600000).toISOString(), run_count: 0 };
    data.automations.push(a);
    return a;
  });
  route('PATCH', '/automations/:id', ({ params, body }) => {
    const a = data.automations.find((x) => x.id === params.id);
    if (!a) return refuse(404, 'NOT_FOUND', `No automation ${params.id}`);
    if (body?.status !== 'active' && body?.status !== 'paused') return refuse(422, 'BAD_REQUEST', 'status is active or paused');
    a.status = body.status;
    a.next_run_at = a.status === 'active' ? new Date(Date.now() + 3600000).toISOString() : null;
    return a;
  });
  route('POST', '/automations/:id/run', ({ params }) => {
    const a = data.automations.find((x) => x.id === params.id);
    if (!a) return refuse(404, 'NOT_FOUND', `No automation ${params.id}`);
    a.run_count += 1;
    api.emit('automation_run', { message: `Ran “${a.name}”`, data: { automation_id: a.id } });
    return { ok: true, run_count: a.run_count };
  });
  route('DELETE', '/automations/:id', ({ params }) => {
    const before = data.automations.length;
    data.automations = data.automations.filter((x) => x.id !== params.id);
    return before === data.automations.length ? refuse(404, 'NOT_FOUND', `No automation ${params.id}`) : api.reply(204);
  });

  // ---- memory ----

  route('GET', '/memory', ({ query }) => {
    const type = query.get('type') ?? '';
    const search = (query.get('search') ?? '').toLowerCase();
    return data.memories.filter((m) => (!type || m.type === type) && (!search || m.content.toLowerCase().includes(search)));
  });
  route('GET', '/memory/stats', () => ({ total: data.memories.length, ...data.stats }));
  route('GET', '/memory/recall', ({ query }) => {
    const words = String(query.get('q') ?? '')
      .toLowerCase()
      .split(/\W+/)
      .filter(Boolean);
    return data.memories
      .map((m) => {
        const text = m.content.toLowerCase();
        const similarity = words.length ? words.filter((w) => text.includes(w)).length / words.length : 0;
        const components = { similarity, recency: 0.5, importance: m.importance, task: 0 };
        const score = 0.6 * similarity + 0.15 * components.recency + 0.25 * m.importance;
        return { memory: { id: m.id, content: m.content }, score, components };
      })
      .filter((hit) => hit.components.similarity > 0)
      .sort((a, b) => b.score - a.score);
  });
  route('POST', '/memory', ({ body }) => {
    const content = String(body?.content ?? '').trim();
    if (!content) return refuse(422, 'BAD_REQUEST', 'content is required');
    const m = { id: id('mem'), content, type: 'fact', importance: Number(body?.importance ?? 0.5), created_at: now() };
    data.memories.push(m);
    api.emit('memory_written', { message: content.slice(0, 80) });
    return m;
  });
  route('DELETE', '/memory/:id', ({ params }) => {
    const before = data.memories.length;
    data.memories = data.memories.filter((m) => m.id !== params.id);
    return before === data.memories.length ? refuse(404, 'NOT_FOUND', `No memory ${params.id}`) : api.reply(204);
  });

  // ---- skills ----

  route('GET', '/skills', () => data.skills);
  route('POST', '/skills/:name/run', ({ params }) => {
    const s = data.skills.find((x) => x.name === params.name);
    if (!s) return refuse(404, 'NOT_FOUND', `No skill ${params.name}`);
    if (s.scan_status === 'blocked') return refuse(403, 'SKILL_REFUSED', `The scanner refused “${s.name}”.`);
    const taskId = `task_skill_${randomBytes(3).toString('hex')}`;
    api.emit('task_received', { task_id: taskId, message: `Skill: ${s.name}` });
    return { task_id: taskId, answer: `Ran the skill “${s.name}” (fake).` };
  });
  route('DELETE', '/skills/:name', ({ params }) => {
    const before = data.skills.length;
    data.skills = data.skills.filter((x) => x.name !== params.name);
    return before === data.skills.length ? refuse(404, 'NOT_FOUND', `No skill ${params.name}`) : api.reply(204);
  });

  // ---- activity and trace ----

  const logged = () => state.events.filter((e) => e.type !== 'dot_status');
  route('GET', '/activity', ({ query }) => {
    const limit = Math.max(0, Math.trunc(Number(query.get('limit') ?? 100)) || 0);
    const records =
      data.activity ?? logged().map((e) => ({ id: `ev_${e.sequence}`, timestamp: e.timestamp, event_type: e.type, message: e.message }));
    return records.slice(Math.max(0, records.length - limit));
  });
  route('GET', '/debug/trace', ({ query }) => {
    const limit = Math.max(0, Math.trunc(Number(query.get('limit') ?? 80)) || 0);
    const lines = data.trace ?? state.events.map((e) => `${e.timestamp} #${e.sequence} ${e.type} ${e.task_id || '-'} ${e.message}`);
    return { lines: lines.slice(Math.max(0, lines.length - limit)) };
  });

  // ---- identity, rules and facts ----

  route('GET', '/identity', () => {
    const axioms = axiomsOf(data.documents['GENOME.md'] ?? '');
    const telos = (data.documents['TELOS.md'] ?? '').trim();
    const parts = [];
    if (axioms.length) parts.push(`Standing rules:\n${axioms.map((a) => `- ${a}`).join('\n')}`);
    if (telos) parts.push(`Where the user is going:\n${telos}`);
    return { axioms, rendered: parts.join('\n\n'), directory: '~/.nimra/identity (fake)' };
  });
  route('GET', '/identity/:name', ({ params }) => {
    if (!Object.hasOwn(data.documents, params.name)) return refuse(404, 'NOT_FOUND', `No identity document ${params.name}`);
    return { name: params.name, content: data.documents[params.name] };
  });
  route('PUT', '/identity/:name', ({ params, body }) => {
    if (!['GENOME.md', 'TELOS.md'].includes(params.name)) return refuse(403, 'READ_ONLY', `${params.name} cannot be written here.`);
    if (typeof body?.content !== 'string') return refuse(422, 'BAD_REQUEST', 'content is required');
    data.documents[params.name] = body.content;
    compiled = compileRules(data.documents);
    return { ok: true };
  });
  // The fake's own match text is not part of a rule as the backend describes it.
  const publicRule = (rule) => ({ id: rule.id, reason: rule.reason, action: rule.action, tools: rule.tools, source: rule.source });
  route('GET', '/interceptors', () => ({ errors: compiled.errors, count: compiled.rules.length, rules: compiled.rules.map(publicRule) }));
  route('POST', '/interceptors/reload', () => {
    compiled = compileRules(data.documents);
    return { rules: compiled.rules.length, errors: compiled.errors };
  });
  route('POST', '/interceptors/evaluate', ({ body }) => {
    const tool = String(body?.tool ?? '');
    const params = JSON.stringify(body?.params ?? null);
    const fired = compiled.rules.filter((r) => (r.tools.length === 0 || r.tools.includes(tool)) && (!r.match || params.includes(r.match)));
    const verdict = fired.some((r) => r.action === 'BLOCK') ? 'BLOCK' : fired.some((r) => r.action === 'APPROVAL') ? 'APPROVAL' : 'ALLOW';
    return { outcome: { verdict, fired: fired.map((r) => r.id), reasons: fired.map((r) => r.reason).filter(Boolean) } };
  });
  route('GET', '/canonical', () => ({ facts: data.facts, cap: 24 }));
  route('POST', '/canonical', ({ body }) => {
    const content = String(body?.content ?? '');
    if (!content.trim()) return refuse(422, 'BAD_REQUEST', 'content is required');
    const same = data.facts.find((f) => f.content.toLowerCase() === content.trim().toLowerCase());
    if (same) {
      same.reinforcements += 1;
      same.confidence = Math.min(1, same.confidence + 0.02);
      return same;
    }
    const f = { id: id('fact'), content: content.trim(), confidence: 0.6, reinforcements: 1, pinned: false, candidates: [], history: [] };
    data.facts.push(f);
    return f;
  });
  route('POST', '/canonical/:id/pin', ({ params, query }) => {
    const f = data.facts.find((x) => x.id === params.id);
    if (!f) return refuse(404, 'NOT_FOUND', `No fact ${params.id}`);
    f.pinned = query.get('pinned') === 'true';
    return f;
  });
  route('DELETE', '/canonical/:id', ({ params }) => {
    const before = data.facts.length;
    data.facts = data.facts.filter((f) => f.id !== params.id);
    return before === data.facts.length ? refuse(404, 'NOT_FOUND', `No fact ${params.id}`) : api.reply(204);
  });

  // ---- the planner's live tools ----

  route('GET', '/chat/tools', () => ({ tools: data.tools }));
}
