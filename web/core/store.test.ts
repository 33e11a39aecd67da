import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from './api';
import {
  approvalNotification,
  createAppStore,
  eventNotification,
  finishedNotification,
  mergePlanProgress,
  selectionDataUrl,
  type StoreDeps,
} from './store';
import type { BackendEvent, ChatResult, Plan, PlanStep, Selection, Task } from './types';

function step(index: number, over: Partial<PlanStep> = {}): PlanStep {
  return {
    id: `s${index}`,
    index,
    status: 'PENDING',
    risk: 'LOW',
    action: { description: `step ${index}`, tool: 'shell' },
    verdict: 'ALLOW',
    error: null,
    verification: null,
    ...over,
  };
}
const plan: Plan = { steps: [step(0), step(1)], degraded: false, used_model: 'm', model_tier: 'fast' };

function task(over: Partial<Task> = {}): Task {
  return {
    id: 't1',
    title: 'x',
    status: 'COMPLETED',
    source: 'desktop',
    updated_at: '',
    answer: 'All done.',
    error: null,
    steps: [],
    sources: [],
    ...over,
  };
}

function chatResult(over: Partial<ChatResult> = {}): ChatResult {
  return { task_id: 't1', answer: '', status: 'PLANNING', plan: null, sources: [], approvals: [], ...over };
}

let seq = 0;
function ev(type: string, over: Partial<BackendEvent> = {}): BackendEvent {
  seq += 1;
  return { type, task_id: '', message: '', data: {}, timestamp: `2025-01-01T00:00:${String(seq).padStart(2, '0')}Z`, sequence: seq, ...over };
}

function setup({ label = 'chat', native = true, focused = false } = {}) {
  const statusHandlers: ((c: boolean, d?: string) => void)[] = [];
  const eventHandlers: ((e: BackendEvent) => void)[] = [];
  const api = {
    task: vi.fn(async (id: string) => task({ id })),
    chat: vi.fn(async () => chatResult()),
    research: vi.fn(async () => ({ summary: 'Summary', sources: [{ title: 'a', url: 'https://a' }] })),
    approvals: vi.fn(async () => []),
    dashboard: vi.fn(async () => ({ providers: { openai: 'ok' } })),
    providers: vi.fn(async () => ({ local: 'ready' })),
    security: vi.fn(async () => ({ level: 'x' })),
    decide: vi.fn(async () => chatResult({ answer: 'Approved and done', status: 'COMPLETED' })),
    kill: vi.fn(async () => ({})),
    updateSettings: vi.fn(async () => ({})),
    settings: vi.fn(async (): Promise<unknown> => ({ shadow_mode: false })),
    voice: vi.fn(async () => ({ enabled: true })),
    speak: vi.fn(async () => ({})),
  };
  const bridge = {
    isNative: native,
    label: vi.fn(() => label),
    notify: vi.fn(async () => undefined),
    nimraFocused: vi.fn(async () => focused),
    dotEnabled: vi.fn(async () => false),
    setDotEnabled: vi.fn(async (on: boolean) => on),
    onDotEnabled: vi.fn(async (h: (e: boolean) => void) => {
      dotHandler = h;
      return () => undefined;
    }),
    captureActiveWindow: vi.fn(async () => null as unknown),
  };
  let dotHandler: ((e: boolean) => void) | undefined;
  const channel = {
    connect: vi.fn(),
    close: vi.fn(),
    onEvent: vi.fn((h: (e: BackendEvent) => void) => {
      eventHandlers.push(h);
      return () => undefined;
    }),
    onStatus: vi.fn((h: (c: boolean, d?: string) => void) => {
      statusHandlers.push(h);
      return () => undefined;
    }),
  };
  const requestSelection = vi.fn(async (): Promise<Selection> => ({ application: '', windowTitle: '', source: 'none', note: 'selection cancelled' }));
  const award = vi.fn(() => 10);
  const store = createAppStore({ api, bridge, channel, requestSelection, award } as unknown as StoreDeps);
  return { store, api, bridge, channel, requestSelection, award, statusHandlers, eventHandlers, dot: () => dotHandler };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => localStorage.clear());

describe('handleEvent by event type and window', () => {
  const labels = ['chat', 'dot', 'panel', 'dashboard'] as const;
  // [name, event, expected in chat: notifications, task fetches, approval refreshes]
  const table: [string, () => BackendEvent, { notify: number; fetches: number; approvals: number }][] = [
    ['dot_status', () => ev('dot_status', { data: { status: 'THINKING' }, message: 'reading files' }), { notify: 0, fetches: 0, approvals: 0 }],
    ['approval_required with a task', () => ev('approval_required', { task_id: 't1', data: { approval: { description: 'Delete 3 files' } } }), { notify: 1, fetches: 1, approvals: 2 }],
    ['approval_required without a task', () => ev('approval_required', { message: 'm' }), { notify: 1, fetches: 0, approvals: 1 }],
    ['shadow_plan', () => ev('shadow_plan', { task_id: 't1' }), { notify: 1, fetches: 1, approvals: 1 }],
    ['completed', () => ev('completed', { task_id: 't1' }), { notify: 1, fetches: 1, approvals: 1 }],
    ['failed', () => ev('failed', { task_id: 't1' }), { notify: 1, fetches: 1, approvals: 1 }],
    ['killed', () => ev('killed', { task_id: 't1' }), { notify: 1, fetches: 1, approvals: 1 }],
    ['completed without a task', () => ev('completed'), { notify: 0, fetches: 0, approvals: 0 }],
    ['notification', () => ev('notification', { data: { title: 'Reminder', body: 'Stand up' } }), { notify: 1, fetches: 0, approvals: 0 }],
    ['plan_created', () => ev('plan_created', { task_id: 't1', data: { plan } }), { notify: 0, fetches: 0, approvals: 0 }],
    ['task_received', () => ev('task_received', { task_id: 't1' }), { notify: 0, fetches: 0, approvals: 0 }],
  ];

  for (const label of labels) {
    it.each(table)(`%s in the ${label} window`, async (_name, make, chat) => {
      const { store, api, bridge } = setup({ label });
      const event = make();
      store.getState().handleEvent(event);
      await settle();
      expect(store.getState().events).toEqual([event]);
      expect(bridge.notify).toHaveBeenCalledTimes(label === 'chat' ? chat.notify : 0);
      expect(api.task).toHaveBeenCalledTimes(chat.fetches);
      expect(api.approvals).toHaveBeenCalledTimes(chat.approvals);
      expect(api.speak).not.toHaveBeenCalled(); // speaking is off unless switched on
    });
  }

  it('speaks a finished answer in the chat window only, once per event', async () => {
    for (const label of labels) {
      localStorage.setItem('nimra.speakAnswers', 'true');
      const { store, api } = setup({ label });
      const done = ev('completed', { task_id: 't1' });
      store.getState().handleEvent(done);
      store.getState().handleEvent({ ...done });
      await settle();
      expect(api.speak).toHaveBeenCalledTimes(label === 'chat' ? 1 : 0);
      if (label === 'chat') expect(api.speak).toHaveBeenCalledWith('All done.', false);
    }
  });

  it('speaks by the stored flag at the moment of speaking, whichever window switched it', async () => {
    const { store, api } = setup({ label: 'chat' });
    expect(store.getState().speakAnswers).toBe(false);
    // Switched on in another window (the dashboard's Settings): only the shared storage changes.
    localStorage.setItem('nimra.speakAnswers', 'true');
    store.getState().handleEvent(ev('completed', { task_id: 't1' }));
    await settle();
    expect(api.speak).toHaveBeenCalledTimes(1);
    expect(api.speak).toHaveBeenCalledWith('All done.', false);
    // And switched off there again: this window stops speaking at once.
    localStorage.setItem('nimra.speakAnswers', 'false');
    store.getState().handleEvent(ev('completed', { task_id: 't1' }));
    await settle();
    expect(api.task).toHaveBeenCalledTimes(2);
    expect(api.speak).toHaveBeenCalledTimes(1);
  });

  it('sets the dot status and detail, IDLE when the status is absent', () => {
    const { store } = setup();
    store.getState().handleEvent(ev('dot_status', { data: { status: 'EXECUTING' }, message: 'moving files' }));
    expect(store.getState()).toMatchObject({ dotStatus: 'EXECUTING', dotDetail: 'moving files' });
    store.getState().handleEvent(ev('dot_status'));
    expect(store.getState()).toMatchObject({ dotStatus: 'IDLE', dotDetail: '' });
  });

  it('gives the plan of a plan_created event to every message of that task', async () => {
    const { store } = setup();
    await store.getState().send('do it');
    store.getState().handleEvent(ev('plan_created', { task_id: 't1', data: { plan } }));
    store.getState().handleEvent(ev('plan_created', { task_id: 'other', data: { plan: { ...plan, used_model: 'x' } } }));
    expect(store.getState().messages[1].plan).toEqual(plan);
  });

  it('raises notifications with the shaped texts', async () => {
    const { store, bridge } = setup();
    store.getState().handleEvent(ev('notification', { message: 'fallback' }));
    store.getState().handleEvent(ev('approval_required', { message: 'Needs a yes', data: {} }));
    await settle();
    expect(bridge.notify.mock.calls).toEqual([
      ['Nimra', 'fallback'],
      ['Nimra needs your approval', 'Needs a yes'],
    ]);
  });

  it('raises no finish notification for the refresh after an approval request', async () => {
    const { store, bridge, api } = setup();
    api.task.mockResolvedValue(task({ status: 'WAITING_APPROVAL', answer: '' }));
    store.getState().handleEvent(ev('approval_required', { task_id: 't1', data: { approval: { description: 'ok?' } } }));
    await settle();
    expect(bridge.notify.mock.calls).toEqual([['Nimra needs your approval', 'ok?']]);
  });

  it('does not notify a finished task while a Nimra window has the focus', async () => {
    const { store, bridge } = setup({ focused: true });
    store.getState().handleEvent(ev('completed', { task_id: 't1' }));
    await settle();
    expect(bridge.notify).not.toHaveBeenCalled();
  });

  it('refreshes approvals and dashboard and notifies for a task not in this conversation', async () => {
    const { store, api, bridge } = setup();
    store.getState().handleEvent(ev('completed', { task_id: 'elsewhere' }));
    await settle();
    expect(api.approvals).toHaveBeenCalled();
    expect(api.dashboard).toHaveBeenCalled();
    expect(bridge.notify).toHaveBeenCalledWith('Nimra finished', 'All done.');
  });
});

describe('events already handled', () => {
  it('a replayed event is neither appended nor acted on again', async () => {
    const { store, api, bridge } = setup();
    const done = ev('completed', { task_id: 't1' });
    const note = ev('notification', { data: { title: 'T', body: 'B' } });
    for (let i = 0; i < 3; i += 1) {
      store.getState().handleEvent({ ...done });
      store.getState().handleEvent({ ...note });
    }
    await settle();
    expect(store.getState().events).toHaveLength(2);
    expect(api.task).toHaveBeenCalledTimes(1);
    expect(bridge.notify).toHaveBeenCalledTimes(2);
  });

  it('always handles the channel status event', () => {
    const { store } = setup();
    const synthetic = (status: string) => ({ ...ev('dot_status', { data: { status } }), sequence: Number.MAX_SAFE_INTEGER, timestamp: 'same' });
    store.getState().handleEvent(synthetic('THINKING'));
    store.getState().handleEvent(synthetic('IDLE'));
    store.getState().handleEvent(synthetic('IDLE'));
    expect(store.getState().dotStatus).toBe('IDLE');
    expect(store.getState().events).toHaveLength(3);
  });

  it('hears a backend that restarted its numbering', async () => {
    const { store, api } = setup();
    store.getState().handleEvent({ ...ev('completed', { task_id: 'a' }), sequence: 1, timestamp: '2025-01-01T10:00:00Z' });
    store.getState().handleEvent({ ...ev('completed', { task_id: 'b' }), sequence: 1, timestamp: '2025-01-01T11:00:00Z' });
    await settle();
    expect(api.task.mock.calls.map((c) => c[0])).toEqual(['a', 'b']);
  });

  it('keeps the last 250 events', () => {
    const { store } = setup();
    const all = Array.from({ length: 251 }, () => ev('task_received'));
    for (const e of all) store.getState().handleEvent(e);
    const events = store.getState().events;
    expect(events).toHaveLength(250);
    expect(events[0]).toStrictEqual(all[1]);
    expect(events[249]).toStrictEqual(all[250]);
  });
});

describe('send', () => {
  it('does nothing for blank text without attachments', async () => {
    const { store, api } = setup();
    await store.getState().send('   ');
    expect(api.chat).not.toHaveBeenCalled();
    expect(store.getState().messages).toEqual([]);
  });

  it('sends attachments with an empty text, only name, mime and data', async () => {
    const { store, api } = setup();
    const attachment = { id: 'att_1', name: 'a.png', mime: 'image/png', kind: 'image' as const, size: 3, data: 'AAA', previewUrl: 'data:x' };
    await store.getState().send('  ', { attachments: [attachment] });
    expect(api.chat).toHaveBeenCalledWith({
      message: '',
      background: true,
      shadow: false,
      mode: 'agent',
      region: null,
      image: null,
      attachments: [{ name: 'a.png', mime: 'image/png', data: 'AAA' }],
    });
    expect(store.getState().messages[0].attachments).toEqual([attachment]);
  });

  it.each([
    [{ windowTitle: 'Report', application: 'Writer' }, '[selected 640×480 region from Report]'],
    [{ windowTitle: '', application: 'Writer' }, '[selected 640×480 region from Writer]'],
    [{ windowTitle: '', application: '' }, '[selected 640×480 region from screen]'],
  ])('names the selection source %j', async (names, line) => {
    const { store, api } = setup();
    const selection: Selection = { image: 'IMG', region: { x: 1, y: 2, width: 640, height: 480 }, source: 'native', ...names };
    store.setState({ selection, shadowMode: true, mode: 'ask' });
    await store.getState().send(' look ', { useSelection: true });
    expect(store.getState().messages[0].text).toBe(`look\n\n${line}`);
    expect(api.chat).toHaveBeenCalledWith(expect.objectContaining({ message: 'look', shadow: true, mode: 'ask', image: 'IMG', region: selection.region }));
    expect(store.getState().selection).toBeNull();
  });

  it('shows a placeholder, then fills it from the answer and keeps busy until the task refresh', async () => {
    const { store, api } = setup();
    let answer!: (r: ChatResult) => void;
    api.chat.mockReturnValue(new Promise((r) => (answer = r)));
    const sending = store.getState().send('hi', { shadow: true });
    expect(store.getState().messages[1]).toMatchObject({ role: 'nimra', text: 'Working on it…', status: 'PLANNING' });
    expect(store.getState()).toMatchObject({ busy: true, lastError: null });
    answer(chatResult({ task_id: 'T9', plan, approvals: [], sources: [{ title: 's', url: 'u' }] }));
    await sending;
    expect(store.getState().messages[1]).toMatchObject({
      taskId: 'T9',
      text: "Started in the background — I'll notify you when it's done.",
      status: 'PLANNING',
      plan,
      sources: [{ title: 's', url: 'u' }],
    });
    expect(store.getState()).toMatchObject({ activeTaskId: 'T9', busy: true });
    api.task.mockResolvedValue(task({ id: 'T9', answer: 'Hello!' }));
    await store.getState().refreshTask('T9');
    expect(store.getState().busy).toBe(false);
    expect(store.getState().messages[1]).toMatchObject({ text: 'Hello!', status: 'COMPLETED' });
  });

  it('turns the placeholder into the error and keeps the selection when the backend is unreachable', async () => {
    const { store, api } = setup();
    const selection: Selection = { image: 'I', region: { x: 0, y: 0, width: 9, height: 9 }, application: '', windowTitle: '', source: 'native' };
    store.setState({ selection });
    const down = new ApiError('BACKEND_UNREACHABLE', "Nimra's backend is not reachable at http://127.0.0.1:8756. Is it running?", true);
    api.chat.mockRejectedValue(down);
    await store.getState().send('hi', { useSelection: true });
    expect(store.getState().messages[1]).toMatchObject({ text: down.message, status: 'FAILED' });
    expect(store.getState()).toMatchObject({ busy: false, lastError: down.message, selection });
  });

  it('fills in a task that ended before its id came back', async () => {
    const { store, api } = setup();
    let answer!: (r: ChatResult) => void;
    api.chat.mockReturnValue(new Promise((r) => (answer = r)));
    const sending = store.getState().send('quick one');
    store.getState().handleEvent(ev('completed', { task_id: 'fast' }));
    api.task.mockResolvedValue(task({ id: 'fast', answer: 'Done quickly' }));
    answer(chatResult({ task_id: 'fast' }));
    await sending;
    await settle();
    expect(store.getState().messages[1]).toMatchObject({ text: 'Done quickly', status: 'COMPLETED' });
    expect(store.getState().busy).toBe(false);
  });
});

describe('refreshTask', () => {
  async function withMessage(over: Partial<Task>) {
    const ctx = setup();
    ctx.api.chat.mockResolvedValue(chatResult({ task_id: 't1', plan, answer: 'Planning the move' }));
    await ctx.store.getState().send('go');
    ctx.api.task.mockResolvedValue(task(over));
    await ctx.store.getState().refreshTask('t1');
    return ctx;
  }

  it.each([
    [{ answer: 'Answer', status: 'COMPLETED' }, 'Answer'],
    [{ answer: '', error: 'Disk full', status: 'FAILED' }, 'Disk full'],
    [{ answer: '', status: 'COMPLETED' }, 'Finished.'],
    [{ answer: '', status: 'CANCELLED' }, 'Finished.'],
    [{ answer: '', status: 'WAITING_APPROVAL' }, 'Planning the move'],
    [{ answer: '', status: 'IN_PROGRESS' }, 'Planning the move'],
    [{ answer: undefined as unknown as string, error: undefined as unknown as null, status: 'WAITING_USER' }, 'Planning the move'],
  ])('%j shows %j', async (over, text) => {
    const { store } = await withMessage(over);
    expect(store.getState().messages[1].text).toBe(text);
    expect(store.getState().messages[1].status).toBe(over.status);
  });

  it('merges the step progress into the first message plan and takes the sources', async () => {
    const { store } = await withMessage({
      steps: [{ sequence: 1, status: 'FAILED', error: 'denied', verification: { checks: [{ name: 'exists', passed: false }] } }],
      sources: [{ title: 'doc', url: 'https://d' }],
    });
    const message = store.getState().messages[1];
    expect(message.plan?.steps[0]).toEqual(step(0));
    expect(message.plan?.steps[1]).toMatchObject({ status: 'FAILED', error: 'denied', verification: { checks: [{ name: 'exists', passed: false }] } });
    expect(message.sources).toEqual([{ title: 'doc', url: 'https://d' }]);
  });

  it('clears busy only for the active task, and always when the fetch fails', async () => {
    const { store, api } = setup();
    store.setState({ busy: true, activeTaskId: 'mine' });
    await store.getState().refreshTask('other');
    expect(store.getState().busy).toBe(true);
    api.task.mockRejectedValue(new Error('gone'));
    await store.getState().refreshTask('other');
    expect(store.getState().busy).toBe(false);
    expect(api.approvals).toHaveBeenCalledTimes(1);
  });
});

describe('notification texts', () => {
  it.each([
    [{ answer: '**Moved** _3_ `files`\n\n# Done\n> ok', status: 'COMPLETED' }, 'Nimra finished', 'Moved 3 files Done ok'],
    [{ answer: '', error: 'Permission denied', status: 'FAILED' }, 'Nimra hit a snag', 'Permission denied'],
    [{ answer: '', error: null, status: 'COMPLETED' }, 'Nimra finished', 'Open Nimra to see what it did.'],
    [{ answer: '***', error: null, status: 'COMPLETED' }, 'Nimra finished', 'Open Nimra to see what it did.'],
    [{ answer: 'a'.repeat(180), status: 'COMPLETED' }, 'Nimra finished', 'a'.repeat(180)],
    [{ answer: 'a'.repeat(300), status: 'COMPLETED' }, 'Nimra finished', `${'a'.repeat(180)}…`],
    // Characters, not UTF-16 units: 180 emoji are 360 units and are not cut; the cut never splits a pair.
    [{ answer: '😀'.repeat(180), status: 'COMPLETED' }, 'Nimra finished', '😀'.repeat(180)],
    [{ answer: `${'a'.repeat(179)}😀😀`, status: 'COMPLETED' }, 'Nimra finished', `${'a'.repeat(179)}😀…`],
  ])('finished %j', (over, title, body) => {
    expect(finishedNotification(task(over as Partial<Task>))).toEqual({ title, body });
  });

  it('cuts an approval description at 160 characters without an ellipsis', () => {
    const long = ev('approval_required', { data: { approval: { description: 'd'.repeat(300) } }, message: 'm' });
    expect(approvalNotification(long).body).toBe('d'.repeat(160));
    expect(approvalNotification(ev('approval_required', { message: 'from message' })).body).toBe('from message');
  });

  it.each([
    ['a description', { data: { approval: { description: `${'d'.repeat(159)}🚀🚀` } }, message: 'm' }],
    ['a message', { message: `${'d'.repeat(159)}🚀🚀` }],
  ])('cuts %s by characters, never inside an emoji', (_what, over) => {
    const body = approvalNotification(ev('approval_required', over)).body;
    expect(body).toBe(`${'d'.repeat(159)}🚀`);
    expect(body).not.toMatch(/\p{Surrogate}/u);
  });

  it('takes notification titles and bodies as text', () => {
    expect(eventNotification(ev('notification', { data: { title: 42, body: false }, message: 'm' }))).toEqual({ title: '42', body: 'false' });
    expect(eventNotification(ev('notification', { message: 'm' }))).toEqual({ title: 'Nimra', body: 'm' });
  });
});

describe('other actions', () => {
  it('research awards points and fills the placeholder', async () => {
    const { store, award, api } = setup();
    await store.getState().research('  local models ');
    expect(api.research).toHaveBeenCalledWith('local models', 'quick');
    expect(award).toHaveBeenCalledWith('researchRun');
    expect(store.getState().messages.map((m) => m.text)).toEqual(['local models', 'Summary']);
    expect(store.getState().messages[1]).toMatchObject({ status: 'COMPLETED', sources: [{ title: 'a', url: 'https://a' }] });
    api.research.mockResolvedValue({ summary: '', sources: [] });
    await store.getState().research('again');
    expect(store.getState().messages[3].text).toBe('Research finished — no summary came back.');
    expect(store.getState().busy).toBe(false);
  });

  it.each([
    ['no answer', null, "Nimra couldn't take a picture of that window.", false],
    ['an error', { image: '', error: 'could not list windows: no display', region: {}, application: '', window_title: '' }, 'could not list windows: no display', false],
    ['neither image nor error', { image: '', error: '', region: {}, application: '', window_title: '' }, "Nimra couldn't take a picture of that window.", false],
    ['an image', { image: 'PNG', error: '', region: { x: 0, y: 0, width: 5, height: 5 }, application: 'xterm', window_title: 'shell' }, null, true],
  ])('captureActiveWindow with %s', async (_what, answer, lastError, selected) => {
    const { store, bridge } = setup();
    bridge.captureActiveWindow.mockResolvedValue(answer);
    await store.getState().captureActiveWindow();
    expect(store.getState().lastError).toBe(lastError);
    if (selected) {
      expect(store.getState().selection).toEqual({ image: 'PNG', region: { x: 0, y: 0, width: 5, height: 5 }, application: 'xterm', windowTitle: 'shell', source: 'native' });
    } else expect(store.getState().selection).toBeNull();
  });

  it('captureActiveWindow does nothing in a plain browser', async () => {
    const { store, bridge } = setup({ native: false });
    store.setState({ lastError: 'old' });
    await store.getState().captureActiveWindow();
    expect(bridge.captureActiveWindow).not.toHaveBeenCalled();
    expect(store.getState().lastError).toBe('old');
  });

  it('captureScreen keeps a selection or reports why there is none', async () => {
    const { store, requestSelection } = setup();
    await store.getState().captureScreen();
    expect(store.getState().lastError).toBe('selection cancelled');
    requestSelection.mockResolvedValue({ application: '', windowTitle: '', source: 'none' });
    await store.getState().captureScreen();
    expect(store.getState().lastError).toBe('selection cancelled');
    const got: Selection = { image: 'I', region: { x: 0, y: 0, width: 8, height: 8 }, application: '', windowTitle: '', source: 'native' };
    requestSelection.mockResolvedValue(got);
    await store.getState().captureScreen();
    expect(store.getState()).toMatchObject({ lastError: null, selection: got });
  });

  it.each([
    ['a cancel', { hotkey: true }, { source: 'none', note: 'selection cancelled' }, null],
    ['a cancel', undefined, { source: 'none', note: 'selection cancelled' }, 'selection cancelled'],
    ['another reason', { hotkey: true }, { source: 'none', note: 'no screen' }, 'no screen'],
  ] as const)('captureScreen after %s, asked with %j, shows %j', async (_what, options, answer, shown) => {
    // Every window answers the capture hotkey; the user who cancelled its overlay needs no window to say so.
    const { store, requestSelection } = setup();
    store.setState({ lastError: 'earlier' });
    requestSelection.mockResolvedValue({ application: '', windowTitle: '', ...answer });
    await store.getState().captureScreen(options);
    expect(requestSelection).toHaveBeenLastCalledWith(options);
    expect(store.getState().lastError).toBe(shown);
  });

  it.each([
    [undefined, null, undefined],
    [undefined, 'active', 'active'],
    ['given', 'active', 'given'],
  ])('kill(%j) with active task %j stops %j', async (arg, active, sent) => {
    const { store, api } = setup();
    store.setState({ activeTaskId: active, busy: true });
    await store.getState().kill(arg);
    expect(api.kill).toHaveBeenCalledWith(sent);
    expect(store.getState()).toMatchObject({ busy: false, dotStatus: 'KILLED' });
  });

  it('kill reports a failure', async () => {
    const { store, api } = setup();
    api.kill.mockRejectedValue(new ApiError('HTTP_500', 'boom'));
    await store.getState().kill();
    expect(store.getState().lastError).toBe('boom');
  });

  it('shadow mode stays on and shows the error while the backend is down', async () => {
    const { store, api } = setup();
    api.updateSettings.mockRejectedValue(new ApiError('BACKEND_UNREACHABLE', 'down', true));
    await store.getState().setShadowMode(true);
    expect(api.updateSettings).toHaveBeenCalledWith({ shadow_mode: true });
    expect(store.getState()).toMatchObject({ shadowMode: true, lastError: 'down' });
  });

  it('decide fills the task messages and drops the approval', async () => {
    const { store, api } = setup();
    await store.getState().send('go');
    store.setState({ approvals: [{ id: 'ap1' }, { id: 'ap2' }] as never });
    await store.getState().decide('ap1', 'approve');
    expect(api.decide).toHaveBeenCalledWith('ap1', 'approve', '', undefined, 'once');
    expect(store.getState().messages[1]).toMatchObject({ text: 'Approved and done', status: 'COMPLETED', plan: undefined });
    expect(store.getState().approvals.map((a) => a.id)).toEqual(['ap2']);
    expect(api.dashboard).toHaveBeenCalled();
    api.decide.mockRejectedValue(new Error('nope'));
    await store.getState().decide('ap2', 'reject', 'no', 'lifetime');
    expect(store.getState().lastError).toBe('nope');
  });

  it('decide shows an absent answer as empty, never as undefined', async () => {
    const { store, api } = setup();
    await store.getState().send('go');
    api.decide.mockResolvedValue({ task_id: 't1', status: 'IN_PROGRESS', plan: null, approvals: [] } as unknown as ChatResult);
    await store.getState().decide('ap1', 'approve');
    expect(store.getState().messages[1].text).toBe('');
  });

  it.each([
    ['an empty task id', { task_id: '' }],
    ['no task id', {}],
  ])('decide with %s leaves every message as it was, yet drops the approval', async (_name, over) => {
    const { store, api } = setup();
    api.chat.mockRejectedValueOnce(new Error('down'));
    await store.getState().send('keep me');
    const before = store.getState().messages;
    // Neither the user's message nor the failed placeholder carries a task id.
    expect(before.map((m) => m.taskId)).toEqual([undefined, undefined]);
    store.setState({ approvals: [{ id: 'ap1' }, { id: 'ap2' }] as never });
    api.decide.mockResolvedValue({ answer: 'Approved and done', status: 'COMPLETED', plan: null, approvals: [], ...over } as unknown as ChatResult);
    await store.getState().decide('ap1', 'approve');
    expect(store.getState().messages).toEqual(before);
    expect(store.getState().approvals.map((a) => a.id)).toEqual(['ap2']);
    expect(api.dashboard).toHaveBeenCalled();
  });

  it('the dot switch shows the request at once, then what the shell answered', async () => {
    const { store, bridge } = setup();
    let answer!: (v: boolean) => void;
    bridge.setDotEnabled.mockReturnValue(new Promise((r) => (answer = r)));
    const switching = store.getState().setDotEnabled(true);
    expect(store.getState().dotEnabled).toBe(true);
    answer(false);
    await switching;
    expect(store.getState().dotEnabled).toBe(false);
  });

  it('reads the stored mode and speech flag, storing changes', () => {
    localStorage.setItem('nimra.mode', 'ask');
    localStorage.setItem('nimra.speakAnswers', 'true');
    expect(setup().store.getState()).toMatchObject({ mode: 'ask', speakAnswers: true });
    localStorage.setItem('nimra.mode', 'turbo');
    localStorage.setItem('nimra.speakAnswers', 'yes');
    const { store } = setup();
    expect(store.getState()).toMatchObject({ mode: 'agent', speakAnswers: false });
    store.getState().setMode('assist');
    expect(localStorage.getItem('nimra.mode')).toBe('assist');
    void store.getState().setSpeakAnswers(true);
    expect(localStorage.getItem('nimra.speakAnswers')).toBe('true');
  });

  it('connect registers its handlers once and refreshes on every call', async () => {
    const { store, channel, api, bridge, statusHandlers, eventHandlers, dot } = setup();
    store.getState().connect();
    store.getState().connect();
    await settle();
    expect(channel.connect).toHaveBeenCalledTimes(2);
    expect(statusHandlers).toHaveLength(1);
    expect(eventHandlers).toHaveLength(1);
    expect(bridge.onDotEnabled).toHaveBeenCalledTimes(1);
    expect(api.providers).toHaveBeenCalledTimes(2);
    expect(bridge.dotEnabled).toHaveBeenCalledTimes(2);
    statusHandlers[0](false);
    expect(store.getState()).toMatchObject({ connected: false, connectionDetail: 'disconnected' });
    statusHandlers[0](true, 'live (HTTP polling)');
    expect(store.getState()).toMatchObject({ connected: true, connectionDetail: 'live (HTTP polling)' });
    statusHandlers[0](true);
    expect(store.getState().connectionDetail).toBe('connected');
    await settle();
    expect(api.approvals).toHaveBeenCalledTimes(4);
    eventHandlers[0](ev('dot_status', { data: { status: 'LISTENING' } }));
    expect(store.getState().dotStatus).toBe('LISTENING');
    dot()?.(true);
    expect(store.getState().dotEnabled).toBe(true);
    store.getState().disconnect();
    expect(channel.close).toHaveBeenCalled();
  });

  it('refreshes keep what they had on failure', async () => {
    const { store, api } = setup();
    await store.getState().refreshDashboard();
    expect(store.getState().providers).toEqual({ openai: 'ok' });
    api.dashboard.mockRejectedValue(new Error('x'));
    api.providers.mockRejectedValue(new Error('x'));
    await store.getState().refreshDashboard();
    await store.getState().refreshProviders();
    expect(store.getState().providers).toEqual({ openai: 'ok' });
    await store.getState().refreshVoice();
    expect(store.getState().speakAnswers).toBe(true);
  });
});

describe('helpers', () => {
  it('mergePlanProgress keeps no plan and plans without task steps unchanged', () => {
    expect(mergePlanProgress(undefined, { steps: [{ sequence: 0, status: 'RUNNING', error: null, verification: null }] })).toBeUndefined();
    expect(mergePlanProgress(plan, { steps: [] })).toBe(plan);
    const merged = mergePlanProgress(plan, { steps: [{ sequence: 0, status: 'RUNNING', error: null, verification: null }] });
    expect(merged?.steps[0]).toEqual({ ...step(0), status: 'RUNNING' });
  });

  it('selectionDataUrl', () => {
    expect(selectionDataUrl({ image: 'QQ', application: '', windowTitle: '', source: 'native' })).toBe('data:image/png;base64,QQ');
    expect(selectionDataUrl({ application: '', windowTitle: '', source: 'none' })).toBeUndefined();
  });
});

describe('one choice in every window', () => {
  /** What the shared storage tells the other windows after one of them wrote `key`. */
  const tellOthers = (key: string | null) =>
    window.dispatchEvent(new StorageEvent('storage', { key, newValue: key === null ? null : localStorage.getItem(key), storageArea: localStorage }));

  it('a mode chosen in the chat is the mode of the panel\'s next question', async () => {
    const chat = setup({ label: 'chat' });
    const panel = setup({ label: 'panel' });
    chat.store.getState().connect();
    panel.store.getState().connect();
    chat.store.getState().setMode('ask');
    tellOthers('nimra.mode');
    expect(panel.store.getState().mode).toBe('ask');
    await panel.store.getState().send('delete my downloads');
    expect(panel.api.chat).toHaveBeenCalledWith(expect.objectContaining({ mode: 'ask' }));
  });

  it('a mode chosen while the page was still loading holds once it connects', () => {
    const panel = setup({ label: 'panel' });
    localStorage.setItem('nimra.mode', 'assist');
    tellOthers('nimra.mode'); // before the panel listens
    panel.store.getState().connect();
    expect(panel.store.getState().mode).toBe('assist');
  });

  it.each([true, false])('shadow mode %s set in one window holds in the other, also set twice', async (on) => {
    const chat = setup({ label: 'chat' });
    const panel = setup({ label: 'panel' });
    chat.store.getState().connect();
    panel.store.getState().connect();
    await settle();
    panel.store.setState({ shadowMode: !on });
    for (let i = 0; i < 2; i += 1) {
      const before = localStorage.getItem('nimra.shadowMode');
      await chat.store.getState().setShadowMode(on);
      // Each write differs from the last, so the storage tells the others every time.
      expect(localStorage.getItem('nimra.shadowMode')).not.toBe(before);
      tellOthers('nimra.shadowMode');
      expect(panel.store.getState().shadowMode).toBe(on);
      panel.store.setState({ shadowMode: !on });
    }
    panel.store.setState({ shadowMode: on });
    await panel.store.getState().send('hi');
    expect(panel.api.chat).toHaveBeenCalledWith(expect.objectContaining({ shadow: on }));
    expect(panel.api.updateSettings).not.toHaveBeenCalled();
  });

  it('reads the backend\'s shadow mode at start and when the backend comes back, keeping a change made meanwhile', async () => {
    const { store, api, statusHandlers } = setup();
    api.settings.mockResolvedValue({ shadow_mode: true });
    store.getState().connect();
    await settle();
    expect(store.getState().shadowMode).toBe(true);

    let answer: (value: unknown) => void = () => undefined;
    api.settings.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    for (const h of statusHandlers) h(true);
    await store.getState().setShadowMode(false); // the user's own change while the read is out
    answer({ shadow_mode: true });
    await settle();
    expect(store.getState().shadowMode).toBe(false);

    api.settings.mockResolvedValue({ shadow_mode: 'yes' }); // not a boolean: nothing changes
    for (const h of statusHandlers) h(true);
    await settle();
    expect(store.getState().shadowMode).toBe(false);
  });

  it.each([
    ['a token', 'nimra.apiToken', 'tok-2', 'http://127.0.0.1:8756\u0000tok-2'],
    ['an address', 'nimra.baseUrl', 'https://me.example', 'https://me.example\u0000'],
    ['a sign-in', 'nimra.userToken', 'user-1', 'http://127.0.0.1:8756\u0000user-1'],
  ])('%s saved in another window reconnects this one with it', async (_, key, value, expected) => {
    const { store, channel } = setup({ label: 'panel' });
    const api = await import('./api');
    store.getState().connect();
    expect(channel.connect).toHaveBeenCalledTimes(1);
    localStorage.setItem(key, value);
    channel.connect.mockImplementation(() => {
      seenWith.push(`${api.getBaseUrl()}\u0000${api.bearerToken() ?? ''}`);
    });
    const seenWith: string[] = [];
    tellOthers(key);
    expect(channel.close).toHaveBeenCalledTimes(1);
    expect(seenWith).toEqual([expected]);
    // The same value told again, or another key, reconnects nothing.
    tellOthers(key);
    tellOthers('nimra.theme');
    expect(channel.connect).toHaveBeenCalledTimes(2);
    localStorage.clear();
    api.reloadStoredConnection();
  });
});
