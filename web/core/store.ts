// The main store: the state of one window of the web application and the only place where a
// window sends chat and research requests, follows a task to its end, decides approvals,
// stops tasks and raises the desktop notifications. Every window runs its own copy; every
// backend event reaches every window's store.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import {
  api as defaultApi,
  bearerToken,
  connectionKeys,
  errorText,
  getBaseUrl,
  reloadStoredConnection,
  type Api,
  type DecideScope,
} from './api';
import { shellBridge, type ShellBridge } from './bridge';
import { eventChannel, syntheticSequence, type EventChannel } from './channel';
import { award as defaultAward, type AwardKind } from './progress';
import {
  endedTaskStatuses,
  executionModes,
  isRecord,
  readBackendEvent,
  readPlan,
  selectionFromPayload,
  type Approval,
  type Attachment,
  type BackendEvent,
  type ChatMessage,
  type DashboardSummary,
  type ExecutionMode,
  type Plan,
  type Selection,
  type Task,
  selectionCancelledNote,
} from './types';

export const maxEvents = 250;
const modeKey = 'nimra.mode';
const speakKey = 'nimra.speakAnswers';
// Shadow mode is the backend's setting; this key only tells the other windows that one window
// changed it. Each write carries a stamp so that setting the same value again still reaches them.
const shadowKey = 'nimra.shadowMode';

export const windowCaptureFailed = "Nimra couldn't take a picture of that window.";
const taskEndEvents = new Set(['completed', 'failed', 'killed']);

export interface SendOptions {
  shadow?: boolean;
  useSelection?: boolean;
  attachments?: Attachment[];
}

export interface AppState {
  dotStatus: string;
  dotDetail: string;
  connected: boolean;
  connectionDetail: string;
  providers: Record<string, string>;
  messages: ChatMessage[];
  events: BackendEvent[];
  approvals: Approval[];
  dashboard: DashboardSummary | null;
  security: unknown;
  shadowMode: boolean;
  mode: ExecutionMode;
  dotEnabled: boolean;
  speakAnswers: boolean;
  selection: Selection | null;
  capturing: boolean;
  busy: boolean;
  lastError: string | null;
  activeTaskId: string | null;

  connect(): void;
  disconnect(): void;
  handleEvent(event: BackendEvent): void;
  send(text: string, options?: SendOptions): Promise<void>;
  research(text: string): Promise<void>;
  /**
   * Asks for a selection of the screen and holds it. `hotkey`: in answer to the capture hotkey,
   * which every window answers; the user who cancels that overlay is told of it by none of them.
   */
  captureScreen(options?: CaptureOptions): Promise<void>;
  setCapturing(open: boolean): void;
  captureActiveWindow(): Promise<void>;
  finishBrowserSelection(selection: Selection): void;
  clearSelection(): void;
  refreshApprovals(): Promise<void>;
  refreshDashboard(): Promise<void>;
  refreshProviders(): Promise<void>;
  refreshSecurity(): Promise<void>;
  /** Reads the backend's shadow_mode, unless a window changed it since the read was asked. */
  refreshShadowMode(): Promise<void>;
  decide(id: string, decision: 'approve' | 'reject', note?: string, scope?: DecideScope): Promise<void>;
  kill(taskId?: string | null): Promise<void>;
  setShadowMode(on: boolean): Promise<void>;
  setMode(mode: ExecutionMode): void;
  setDotEnabled(on: boolean): Promise<void>;
  refreshDotEnabled(): Promise<void>;
  setSpeakAnswers(on: boolean): Promise<void>;
  refreshVoice(): Promise<void>;
  newConversation(): void;
  reset(): void;
  /** Fetches a task and brings its messages up to date (run for task events). */
  refreshTask(taskId: string, options?: { fromApproval?: boolean }): Promise<void>;
}

/** What the store reaches outside itself; tests hand in fakes. */
export interface StoreDeps {
  api: Api;
  bridge: Pick<
    ShellBridge,
    'isNative' | 'label' | 'notify' | 'nimraFocused' | 'dotEnabled' | 'setDotEnabled' | 'onDotEnabled' | 'captureActiveWindow'
  >;
  channel: Pick<EventChannel, 'connect' | 'close' | 'onEvent' | 'onStatus'>;
  requestSelection: (options?: CaptureOptions) => Promise<Selection>;
  award: (kind: AwardKind) => number;
}

export interface CaptureOptions {
  hotkey?: boolean;
}

export function newMessageId(): string {
  let tail = '';
  for (let i = 0; i < 6; i += 1) tail += Math.floor(Math.random() * 36).toString(36);
  return `${Date.now().toString(36)}-${tail}`;
}

export function storedMode(): ExecutionMode {
  let value: string | null;
  try {
    value = window.localStorage.getItem(modeKey);
  } catch {
    value = null;
  }
  return (executionModes as readonly string[]).includes(value ?? '') ? (value as ExecutionMode) : 'agent';
}

function storedSpeakAnswers(): boolean {
  try {
    return window.localStorage.getItem(speakKey) === 'true';
  } catch {
    return false;
  }
}

export function selectionDataUrl(selection: Selection | null | undefined): string | undefined {
  return selection?.image ? `data:image/png;base64,${selection.image}` : undefined;
}

export function patchTaskMessages(messages: ChatMessage[], taskId: string, changes: Partial<ChatMessage>): ChatMessage[] {
  return messages.map((m) => (m.taskId === taskId ? { ...m, ...changes } : m));
}

/** The plan with the task's step progress merged in; no plan stays none. */
export function mergePlanProgress(plan: Plan | undefined, task: Pick<Task, 'steps'>): Plan | undefined {
  if (!plan || !Array.isArray(task.steps) || task.steps.length === 0) return plan;
  return {
    ...plan,
    steps: plan.steps.map((step) => {
      const progress = task.steps.find((s) => s.sequence === step.index);
      if (!progress) return step;
      return {
        ...step,
        status: progress.status,
        error: progress.error ?? step.error,
        verification: progress.verification ?? step.verification,
      };
    }),
  };
}

/**
 * The first n characters of a text, counted in code points: a cut between the two halves of a surrogate
 * pair would leave a lone half, which the shell's strict reader refuses, and the notification would be lost.
 */
function firstCharacters(text: string, n: number): string {
  return Array.from(text).slice(0, n).join('');
}

/** The desktop notification for a finished task: markup stripped, white space joined, cut at 180. */
export function finishedNotification(task: Pick<Task, 'answer' | 'error' | 'status'>): { title: string; body: string } {
  const text = String(task.answer || task.error || '')
    .replace(/[*_`#>]/g, '')
    .replace(/\s+/g, ' ')
    .trim();
  let body = text;
  if (!text) body = 'Open Nimra to see what it did.';
  else if (Array.from(text).length > 180) body = `${firstCharacters(text, 180)}…`;
  return { title: task.status === 'FAILED' ? 'Nimra hit a snag' : 'Nimra finished', body };
}

export function approvalNotification(event: BackendEvent): { title: string; body: string } {
  const approval = event.data?.approval as { description?: unknown } | undefined;
  const description = approval && typeof approval.description === 'string' && approval.description ? approval.description : '';
  return { title: 'Nimra needs your approval', body: firstCharacters(description || event.message || '', 160) };
}

export function eventNotification(event: BackendEvent): { title: string; body: string } {
  const data = event.data ?? {};
  const title = data.title === undefined || data.title === null ? 'Nimra' : String(data.title);
  const body = data.body === undefined || data.body === null ? (event.message ?? '') : String(data.body);
  return { title, body };
}

function selectionLine(selection: Selection): string {
  const width = selection.region?.width ?? 0;
  const height = selection.region?.height ?? 0;
  const from = selection.windowTitle || selection.application || 'screen';
  return `\n\n[selected ${width}×${height} region from ${from}]`;
}

// Events already handled are told apart by their number and their own content, so a replay
// repeats nothing while a backend that restarted its numbering is still heard.
const rememberedEvents = 10000;
function eventKey(event: BackendEvent): string {
  return [event.sequence, event.timestamp, event.type, event.task_id, event.message].join('\u0000');
}

export function createAppStore(deps: StoreDeps): UseBoundStore<StoreApi<AppState>> {
  const { api, bridge, channel } = deps;
  let handlersRegistered = false;
  const seen = new Set<string>();
  // Counts the shadow-mode changes this window made or followed, so that a read of the backend
  // asked for before one does not undo it.
  let shadowChanges = 0;
  // The address and bearer token this window's channel was last opened with.
  const connection = () => `${getBaseUrl()}\u0000${bearerToken() ?? ''}`;
  let connectedWith: string | null = null;

  return create<AppState>()((set, get) => {
    const isChat = () => bridge.label() === 'chat';

    const patchMessage = (id: string, changes: Partial<ChatMessage>) =>
      set((s) => ({ messages: s.messages.map((m) => (m.id === id ? { ...m, ...changes } : m)) }));

    // The switch lives in Settings, usually in another window: the stored flag, shared by every
    // window, is what counts at the moment an answer is spoken.
    const speakAnswer = async (text: string | null | undefined) => {
      const trimmed = (text ?? '').trim();
      if (!storedSpeakAnswers() || !trimmed) return;
      try {
        await api.speak(trimmed, false);
      } catch {
        // Speech is a courtesy; a failure changes nothing.
      }
    };

    const notifyFinished = async (task: Task) => {
      if (!isChat()) return;
      if (await bridge.nimraFocused()) return;
      const { title, body } = finishedNotification(task);
      await bridge.notify(title, body);
    };

    const followStorage = (event: StorageEvent) => {
      if (event.storageArea !== null && event.storageArea !== window.localStorage) return;
      const key = event.key;
      // A null key is a clear() of the whole storage: everything is read again.
      if (key === null || key === modeKey) set({ mode: storedMode() });
      if (key === shadowKey && event.newValue !== null) {
        let told: unknown;
        try {
          told = JSON.parse(event.newValue);
        } catch {
          told = null;
        }
        if (isRecord(told) && typeof told.on === 'boolean') {
          shadowChanges += 1;
          set({ shadowMode: told.on });
        }
      }
      if (key !== null && !connectionKeys.includes(key)) return;
      reloadStoredConnection();
      if (connectedWith !== null && connection() !== connectedWith) {
        // A new address or token saved in another window: this window's channel reconnects
        // with it, as the saving window's does.
        channel.close();
        connectedWith = connection();
        channel.connect();
        void get().refreshProviders();
        void get().refreshApprovals();
        void get().refreshShadowMode();
      }
    };

    const alreadyHandled = (event: BackendEvent): boolean => {
      if (typeof event.sequence !== 'number' || event.sequence === syntheticSequence) return false;
      const key = eventKey(event);
      if (seen.has(key)) return true;
      seen.add(key);
      if (seen.size > rememberedEvents) seen.delete(seen.values().next().value as string);
      return false;
    };

    return {
      dotStatus: 'IDLE',
      dotDetail: '',
      connected: false,
      connectionDetail: 'not connected',
      providers: {},
      messages: [],
      events: [],
      approvals: [],
      dashboard: null,
      security: null,
      shadowMode: false,
      mode: storedMode(),
      dotEnabled: false,
      speakAnswers: storedSpeakAnswers(),
      selection: null,
      capturing: false,
      busy: false,
      lastError: null,
      activeTaskId: null,

      connect() {
        if (!handlersRegistered) {
          handlersRegistered = true;
          channel.onStatus((connected, detail) => {
            set({ connected, connectionDetail: detail ?? (connected ? 'connected' : 'disconnected') });
            if (connected) {
              void get().refreshApprovals();
              void get().refreshProviders();
              void get().refreshShadowMode();
            }
          });
          channel.onEvent((event) => get().handleEvent(event));
          void bridge.onDotEnabled((enabled) => set({ dotEnabled: enabled === true }));
          // Every window shares one storage: a choice made in one window reaches the others
          // through its storage event.
          window.addEventListener('storage', followStorage);
          // A mode chosen while this page was still loading came before the listener.
          set({ mode: storedMode() });
        }
        connectedWith = connection();
        channel.connect();
        void get().refreshProviders();
        void get().refreshApprovals();
        void get().refreshDotEnabled();
        void get().refreshShadowMode();
      },

      disconnect() {
        channel.close();
      },

      handleEvent(received) {
        if (!received || typeof received !== 'object') return;
        if (alreadyHandled(received)) return;
        const event = readBackendEvent(received);
        set((s) => {
          const events = s.events.length >= maxEvents ? s.events.slice(s.events.length - maxEvents + 1) : s.events.slice();
          events.push(event);
          return { events };
        });
        const data = event.data ?? {};
        const taskId = event.task_id;
        switch (event.type) {
          case 'dot_status':
            set({
              dotStatus: typeof data.status === 'string' && data.status ? data.status : 'IDLE',
              dotDetail: event.message || '',
            });
            break;
          case 'approval_required': {
            void get().refreshApprovals();
            if (isChat()) {
              const { title, body } = approvalNotification(event);
              void bridge.notify(title, body);
            }
            if (taskId) void get().refreshTask(taskId, { fromApproval: true });
            break;
          }
          case 'shadow_plan':
          case 'completed':
          case 'failed':
          case 'killed':
            if (taskId) void get().refreshTask(taskId);
            break;
          case 'notification':
            if (isChat()) {
              const { title, body } = eventNotification(event);
              void bridge.notify(title, body);
            }
            break;
          case 'plan_created':
            if (isRecord(data.plan) && taskId) {
              const plan = readPlan(data.plan);
              set((s) => ({ messages: patchTaskMessages(s.messages, taskId, { plan }) }));
            }
            break;
          default:
            break;
        }
      },

      async send(text, options = {}) {
        const trimmed = text.trim();
        const attachments = options.attachments ?? [];
        if (!trimmed && attachments.length === 0) return;
        const selection = options.useSelection ? get().selection : null;
        const now = Date.now();
        const user: ChatMessage = {
          id: newMessageId(),
          role: 'user',
          text: selection ? trimmed + selectionLine(selection) : trimmed,
          createdAt: now,
          ...(attachments.length > 0 ? { attachments } : {}),
        };
        const placeholder: ChatMessage = {
          id: newMessageId(),
          role: 'nimra',
          text: 'Working on it…',
          status: 'PLANNING',
          createdAt: now,
        };
        set((s) => ({ messages: [...s.messages, user, placeholder], busy: true, lastError: null }));

        try {
          const answer = await api.chat({
            message: trimmed,
            background: true,
            shadow: options.shadow ?? get().shadowMode,
            mode: get().mode,
            region: selection?.region ?? null,
            image: selection?.image ?? null,
            attachments: attachments.map(({ name, mime, data }) => ({ name, mime, data })),
          });
          const taskId = answer.task_id;
          set({ activeTaskId: taskId, selection: null });
          const own = get().messages.find((m) => m.id === placeholder.id);
          patchMessage(placeholder.id, {
            taskId,
            text: answer.answer || "Started in the background — I'll notify you when it's done.",
            status: answer.status,
            plan: answer.plan ?? own?.plan,
            sources: answer.sources,
            approvals: answer.approvals,
          });
          // The task may have ended before its id came back; its end event then found no
          // message to fill in, so fetch it now instead of waiting for an event that came.
          if (taskId && get().events.some((e) => e.task_id === taskId && taskEndEvents.has(e.type))) {
            void get().refreshTask(taskId);
          }
        } catch (error) {
          const message = errorText(error);
          set({ busy: false, lastError: message });
          patchMessage(placeholder.id, { text: message, status: 'FAILED' });
        }
      },

      async research(text) {
        const trimmed = text.trim();
        if (!trimmed) return;
        const now = Date.now();
        const placeholder: ChatMessage = {
          id: newMessageId(),
          role: 'nimra',
          text: 'Researching the web…',
          status: 'PLANNING',
          createdAt: now,
        };
        set((s) => ({
          messages: [...s.messages, { id: newMessageId(), role: 'user', text: trimmed, createdAt: now }, placeholder],
          busy: true,
          lastError: null,
        }));
        try {
          const answer = await api.research(trimmed, 'quick');
          deps.award('researchRun');
          set({ busy: false });
          patchMessage(placeholder.id, {
            text: answer.summary || 'Research finished — no summary came back.',
            status: 'COMPLETED',
            sources: answer.sources,
          });
        } catch (error) {
          const message = errorText(error);
          set({ busy: false, lastError: message });
          patchMessage(placeholder.id, { text: message, status: 'FAILED' });
        }
      },

      async captureScreen(options) {
        set({ lastError: null });
        const hotkey = options?.hotkey === true;
        const result = await deps.requestSelection(hotkey ? { hotkey } : undefined);
        if (result.source !== 'none') set({ selection: result });
        else if (!(hotkey && result.note === selectionCancelledNote)) {
          set({ lastError: result.note || selectionCancelledNote });
        }
      },

      setCapturing(open) {
        set(open ? { capturing: true, lastError: null } : { capturing: false });
      },

      async captureActiveWindow() {
        if (!bridge.isNative) return;
        set({ lastError: null });
        const answer = await bridge.captureActiveWindow();
        if (!answer || answer.error || !answer.image) {
          set({ lastError: answer?.error || windowCaptureFailed });
          return;
        }
        set({ selection: selectionFromPayload(answer) });
      },

      finishBrowserSelection(selection) {
        set({ selection, capturing: false });
      },

      clearSelection() {
        set({ selection: null });
      },

      async refreshApprovals() {
        try {
          const approvals = await api.approvals();
          set({ approvals: Array.isArray(approvals) ? approvals : [] });
        } catch {
          // Keep what is shown; the next refresh tries again.
        }
      },

      async refreshDashboard() {
        try {
          const dashboard = await api.dashboard();
          set({ dashboard, providers: dashboard?.providers ?? {} });
        } catch {
          // as above
        }
      },

      async refreshProviders() {
        try {
          set({ providers: (await api.providers()) ?? {} });
        } catch {
          // as above
        }
      },

      async refreshShadowMode() {
        const asked = shadowChanges;
        try {
          const settings = await api.settings();
          if (asked === shadowChanges && isRecord(settings) && typeof settings.shadow_mode === 'boolean') {
            set({ shadowMode: settings.shadow_mode });
          }
        } catch {
          // as above
        }
      },

      async refreshSecurity() {
        try {
          set({ security: await api.security() });
        } catch {
          // as above
        }
      },

      async decide(id, decision, note = '', scope = 'once') {
        try {
          const answer = await api.decide(id, decision, note, undefined, scope);
          // An answer that names no task belongs to no message: matching on an empty id would
          // overwrite the user's own messages, which carry no task id at all.
          const taskId = answer.task_id;
          set((s) => ({
            messages: taskId
              ? patchTaskMessages(s.messages, taskId, {
                  text: answer.answer ?? '',
                  status: answer.status,
                  plan: answer.plan ?? undefined,
                  approvals: answer.approvals,
                })
              : s.messages,
            approvals: s.approvals.filter((a) => a.id !== id),
          }));
          void get().refreshDashboard();
        } catch (error) {
          set({ lastError: errorText(error) });
        }
      },

      async kill(taskId) {
        try {
          await api.kill(taskId || get().activeTaskId || undefined);
          set({ busy: false, dotStatus: 'KILLED' });
        } catch (error) {
          set({ lastError: errorText(error) });
        }
      },

      async setShadowMode(on) {
        shadowChanges += 1;
        set({ shadowMode: on });
        try {
          window.localStorage.setItem(shadowKey, JSON.stringify({ on, at: Date.now(), nonce: Math.random() }));
        } catch {
          // Without storage the other windows learn it at their next read of the backend.
        }
        try {
          await api.updateSettings({ shadow_mode: on });
        } catch (error) {
          set({ lastError: errorText(error) });
        }
      },

      setMode(mode) {
        window.localStorage.setItem(modeKey, mode);
        set({ mode });
      },

      async setDotEnabled(on) {
        set({ dotEnabled: on });
        set({ dotEnabled: await bridge.setDotEnabled(on) });
      },

      async refreshDotEnabled() {
        set({ dotEnabled: await bridge.dotEnabled() });
      },

      async setSpeakAnswers(on) {
        window.localStorage.setItem(speakKey, on ? 'true' : 'false');
        set({ speakAnswers: on });
        try {
          await api.updateSettings({ voice_enabled: on });
        } catch (error) {
          set({ lastError: errorText(error) });
        }
      },

      async refreshVoice() {
        try {
          const voice = await api.voice();
          set({ speakAnswers: voice?.enabled === true });
        } catch {
          // as above
        }
      },

      newConversation() {
        set({ messages: [], lastError: null, activeTaskId: null });
      },

      reset() {
        set({ messages: [], events: [], approvals: [], lastError: null });
      },

      async refreshTask(taskId, options = {}) {
        let task: Task;
        try {
          task = await api.task(taskId);
          const ended = endedTaskStatuses.includes(task.status);
          set((s) => {
            const first = s.messages.find((m) => m.taskId === taskId);
            const plan = mergePlanProgress(first?.plan, task);
            return {
              messages: s.messages.map((m) =>
                m.taskId === taskId
                  ? {
                      ...m,
                      // A task still under way or waiting keeps what its message says.
                      text: task.answer || task.error || (ended ? 'Finished.' : m.text),
                      status: task.status,
                      plan,
                      sources: Array.isArray(task.sources) ? task.sources : m.sources,
                    }
                  : m,
              ),
              ...(taskId === s.activeTaskId ? { busy: false } : {}),
            };
          });
        } catch {
          set({ busy: false });
          return;
        }
        // Only the chat window speaks, as only it notifies, so an answer is heard once; and
        // only an answer that is there to stay: a task waiting for approval has none yet.
        if (isChat() && !options.fromApproval) await speakAnswer(task.answer);
        void get().refreshApprovals();
        void get().refreshDashboard();
        if (!options.fromApproval) await notifyFinished(task);
      },
    };
  });
}

// The selection handshake belongs to the overlay's module, which builds on this one; the app
// root plugs it in as each window starts. Until then a request has nothing to ask.
let selectionSource: (options?: CaptureOptions) => Promise<Selection> = () =>
  Promise.resolve({ application: '', windowTitle: '', source: 'none', note: selectionCancelledNote });

export function setSelectionSource(request: (options?: CaptureOptions) => Promise<Selection>): void {
  selectionSource = request;
}

export const appStore = createAppStore({
  api: defaultApi,
  bridge: shellBridge,
  channel: eventChannel,
  requestSelection: (options) => selectionSource(options),
  award: defaultAward,
});

/** The same store under a hook's name, for components. */
export const useAppStore = appStore;
