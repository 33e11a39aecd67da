// The road to the backend's JSON API: the base address and the two bearer tokens, the shared
// headers, one error type, and one method per operation. Every window runs its own copy of
// this module; the stored values live in browser storage, which all windows share.
import {
  readApproval,
  readChatResult,
  readDashboardSummary,
  readFlag,
  readList,
  readNullable,
  readNumber,
  readOptional,
  readResearchResult,
  readShape,
  readTask,
  readText,
  readTextMap,
  readUser,
  readVoiceStatus,
  type AuthStatus,
  type ExecutionMode,
  type MeAnswer,
  type Reader,
  type Region,
  type SignedIn,
} from './types';

export const defaultBaseUrl = 'http://127.0.0.1:8756';

const baseUrlKey = 'nimra.baseUrl';
const apiTokenKey = 'nimra.apiToken';
const userTokenKey = 'nimra.userToken';

export const apiTokenHelp =
  'This backend requires an API token. For a Hugging Face Space, paste your HF read token in Settings; for a local backend, generate one with `uv run python -m app.selftest --new-token`, add it to .env, then paste it in Settings.';

/** The one error of the client: a failed request, with the text the user sees. */
export class ApiError extends Error {
  readonly code: string;
  readonly recoverable: boolean;
  /** The HTTP status of a failed answer (the code may be the backend's own word instead). */
  readonly status?: number;

  constructor(code: string, message: string, recoverable = false, status?: number) {
    super(message);
    this.name = 'ApiError';
    this.code = code;
    this.recoverable = recoverable;
    this.status = status;
  }
}

/** The text to show for any failure: an error's message, else its text form. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

function readStored(key: string): string {
  try {
    return window.localStorage.getItem(key) ?? '';
  } catch {
    return '';
  }
}

let baseUrl = readStored(baseUrlKey) || defaultBaseUrl;
let apiToken = readStored(apiTokenKey);
let userToken = readStored(userTokenKey);

/** The stored keys of the backend's address and the two tokens, which every window shares. */
export const connectionKeys: readonly string[] = [baseUrlKey, apiTokenKey, userTokenKey];

/** Takes the address and tokens as they are stored now: another window may have saved them. */
export function reloadStoredConnection(): void {
  baseUrl = readStored(baseUrlKey) || defaultBaseUrl;
  apiToken = readStored(apiTokenKey);
  userToken = readStored(userTokenKey);
}

export function getBaseUrl(): string {
  return baseUrl;
}

/** Drops one trailing "/" (only one) and stores the address. */
export function setBaseUrl(address: string): void {
  const next = address.endsWith('/') ? address.slice(0, -1) : address;
  window.localStorage.setItem(baseUrlKey, next);
  baseUrl = next;
}

function storeToken(key: string, token: string): string {
  const trimmed = token.trim();
  if (trimmed) window.localStorage.setItem(key, trimmed);
  else window.localStorage.removeItem(key);
  return trimmed;
}

export function getApiToken(): string {
  return apiToken;
}

export function setApiToken(token: string): void {
  apiToken = storeToken(apiTokenKey, token);
}

export function getUserToken(): string {
  return userToken;
}

export function setUserToken(token: string): void {
  userToken = storeToken(userTokenKey, token);
}

/** The account token when there is one, else the API token, else none. */
export function bearerToken(): string | undefined {
  return userToken || apiToken || undefined;
}

export function authHeaders(): Record<string, string> {
  const token = bearerToken();
  return token ? { Authorization: `Bearer ${token}` } : {};
}

export function jsonHeaders(extra: Record<string, string> = {}): Record<string, string> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  for (const [name, value] of Object.entries(extra)) headers[name] = value;
  const token = bearerToken();
  if (token) {
    // Ours replaces the caller's, whatever its spelling.
    for (const name of Object.keys(headers)) if (name.toLowerCase() === 'authorization') delete headers[name];
    headers.Authorization = `Bearer ${token}`;
  }
  return headers;
}

export interface RequestOptions {
  method?: string;
  body?: string;
  headers?: Record<string, string>;
  /**
   * Show the backend's own text for a 401: a refused sign-in must not be answered with the
   * API-token help.
   */
  ownUnauthorizedMessage?: boolean;
}

interface ErrorBody {
  error?: { code?: unknown; message?: unknown; recoverable?: unknown };
}

export async function apiRequest<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
  let response: Response;
  try {
    response = await fetch(baseUrl + path, {
      method: options.method ?? 'GET',
      body: options.body,
      headers: jsonHeaders(options.headers),
    });
  } catch {
    throw new ApiError('BACKEND_UNREACHABLE', `Nimra's backend is not reachable at ${baseUrl}. Is it running?`, true);
  }

  if (response.status < 200 || response.status > 299) {
    let code = `HTTP_${response.status}`;
    let message = response.statusText || `HTTP ${response.status}`;
    let recoverable = false;
    try {
      const parsed = (await response.json()) as ErrorBody | null;
      const detail = parsed && typeof parsed === 'object' ? parsed.error : undefined;
      if (detail && typeof detail === 'object' && Object.keys(detail).length > 0) {
        if (typeof detail.code === 'string') code = detail.code;
        if (typeof detail.message === 'string') message = detail.message;
        recoverable = detail.recoverable === true;
      }
    } catch {
      // A body that is not JSON leaves the status line's words.
    }
    if (response.status === 401 && !options.ownUnauthorizedMessage) message = apiTokenHelp;
    throw new ApiError(code, message, recoverable, response.status);
  }

  if (response.status === 204) return undefined as T;
  return (await response.json()) as T;
}

/**
 * One id, name or status as a single path or query component. "." and ".." would be folded
 * into the path by the URL parser even when escaped, so backend data could steer a request
 * to another operation: they are refused before anything is sent, as is an empty value,
 * which would merge two path segments.
 */
export function component(value: string, what = 'id'): string {
  const text = String(value);
  if (text === '' || text === '.' || text === '..') {
    throw new ApiError('INVALID_ARGUMENT', `Nimra refused to send a request with the ${what} "${text}".`);
  }
  return encodeURIComponent(text);
}

function get<T>(path: string): Promise<T> {
  return apiRequest<T>(path);
}

/** A GET whose answer is read into its type before anyone sees it. */
function read<T>(path: string, reader: Reader<T>): Promise<T> {
  return apiRequest<unknown>(path).then(reader);
}

function send<T>(method: string, path: string, body?: unknown, options: RequestOptions = {}): Promise<T> {
  return apiRequest<T>(path, {
    ...options,
    method,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
}

/** Builds a path whose components are checked before the request is made. */
async function safe<T>(build: () => Promise<T>): Promise<T> {
  return build();
}

const readAuthStatus = readShape<AuthStatus>({
  multi_user: readFlag,
  accounts: readNumber,
  open_registration: readOptional(readFlag),
  required: readOptional(readFlag),
});
const readSignedIn = readShape<SignedIn>({ token: readText, user: readUser });
const readMeAnswer = readShape<MeAnswer>({ user: readNullable(readUser) });

export interface ChatAttachmentBody {
  name: string;
  mime: string;
  data: string;
}

export interface ChatRequest {
  message: string;
  background?: boolean;
  shadow?: boolean;
  mode?: ExecutionMode;
  source?: string;
  region?: Region | null;
  image?: string | null;
  attachments?: ChatAttachmentBody[];
}

export interface MemoryFilter {
  type?: string;
  search?: string;
}

export type DecideScope = 'once' | 'lifetime';

export const api = {
  health: <T = unknown>() => get<T>('/health'),
  dashboard: () => read('/dashboard', readDashboardSummary),
  providers: () => read('/settings/providers', readTextMap),
  settings: <T = unknown>() => get<T>('/settings'),
  updateSettings: (changes: Record<string, unknown>) => send<unknown>('PATCH', '/settings', changes),
  keyList: <T = unknown>() => get<T>('/settings/keys'),
  keySet: (id: string, value: string) => safe(() => send<unknown>('PUT', `/settings/keys/${component(id)}`, { value })),
  keyClear: (id: string) => safe(() => send<unknown>('DELETE', `/settings/keys/${component(id)}`)),

  chat: (request: ChatRequest) =>
    send<unknown>('POST', '/chat', {
      message: request.message,
      background: request.background ?? false,
      shadow: request.shadow,
      mode: request.mode,
      source: request.source ?? 'desktop',
      context: {
        screen: Boolean(request.image || request.region),
        region: request.region ?? null,
        image: request.image ?? null,
        attachments: request.attachments ?? [],
      },
    }).then(readChatResult),
  attachmentLimits: <T = unknown>() => get<T>('/chat/attachments'),
  screenAnalyze: <T = unknown>(request: Record<string, unknown>) =>
    send<T>('POST', '/screen/analyze', { ...request, with_reasoning: true }),
  research: (query: string, depth = 'quick') => send<unknown>('POST', '/research', { query, depth }).then(readResearchResult),
  researchSources: <T = unknown>() => get<T>('/research/sources'),
  chatTools: <T = unknown>() => get<T>('/chat/tools'),
  screenPrivacy: <T = unknown>() => get<T>('/screen/privacy'),

  tasks: (status?: string) =>
    safe(() => read(status ? `/tasks?status=${component(status, 'status')}` : '/tasks', readList(readTask))),
  task: (id: string) => safe(() => read(`/tasks/${component(id)}`, readTask)),
  createTask: (task: Record<string, unknown>) => send<unknown>('POST', '/tasks', task),
  cancelTask: (id: string) => safe(() => send<unknown>('POST', `/tasks/${component(id)}/cancel`)),
  runTask: (id: string) => safe(() => send<unknown>('POST', `/tasks/${component(id)}/run`)),
  deleteTask: (id: string) => safe(() => send<unknown>('DELETE', `/tasks/${component(id)}`)),

  approvals: (includeResolved = false) =>
    read(includeResolved ? '/approvals?include_resolved=true' : '/approvals', readList(readApproval)),
  decide: (id: string, decision: 'approve' | 'reject', note = '', edits?: Record<string, unknown>, scope: DecideScope = 'once') =>
    safe(() => send<unknown>('POST', `/approvals/${component(id)}`, { decision, note, edits, scope }).then(readChatResult)),

  automations: <T = unknown>() => get<T>('/automations'),
  createAutomation: (automation: Record<string, unknown>) => send<unknown>('POST', '/automations', automation),
  setAutomationStatus: (id: string, status: 'active' | 'paused') =>
    safe(() => send<unknown>('PATCH', `/automations/${component(id)}`, { status })),
  runAutomation: (id: string) => safe(() => send<unknown>('POST', `/automations/${component(id)}/run`)),
  deleteAutomation: (id: string) => safe(() => send<unknown>('DELETE', `/automations/${component(id)}`)),

  memories: <T = unknown>(filter: MemoryFilter = {}) => {
    const query = new URLSearchParams();
    if (filter.type) query.set('type', filter.type);
    if (filter.search) query.set('search', filter.search);
    const text = query.toString();
    return get<T>(text ? `/memory?${text}` : '/memory');
  },
  memoryStats: <T = unknown>() => get<T>('/memory/stats'),
  recall: <T = unknown>(query: string) => get<T>(`/memory/recall?q=${encodeURIComponent(query)}`),
  remember: (memory: Record<string, unknown>) => send<unknown>('POST', '/memory', memory),
  forget: (id: string) => safe(() => send<unknown>('DELETE', `/memory/${component(id)}`)),

  skills: <T = unknown>() => get<T>('/skills'),
  runSkill: <T = unknown>(name: string) => safe(() => send<T>('POST', `/skills/${component(name, 'name')}/run`)),
  deleteSkill: (name: string) => safe(() => send<unknown>('DELETE', `/skills/${component(name, 'name')}`)),

  activity: <T = unknown>(limit = 100) => get<T>(`/activity?limit=${Math.trunc(limit)}`),
  taskActivity: <T = unknown>(id: string) => safe(() => get<T>(`/activity/${component(id)}`)),
  trace: <T = unknown>() => get<T>('/debug/trace?limit=80'),

  security: <T = unknown>() => get<T>('/security/status'),
  permissions: <T = unknown>() => get<T>('/security/permissions'),
  skillScan: <T = unknown>() => get<T>('/security/skills'),
  kill: (taskId?: string | null) =>
    safe(() => send<unknown>('POST', taskId ? `/security/kill?task_id=${component(taskId)}` : '/security/kill')),
  grants: <T = unknown>() => get<T>('/security/grants'),
  revokeGrant: (id: string) => safe(() => send<unknown>('DELETE', `/security/grants/${component(id)}`)),

  doctor: <T = unknown>() => get<T>('/doctor'),
  usage: <T = unknown>() => get<T>('/system/usage'),
  resetUsage: () => send<unknown>('POST', '/system/reset-usage'),
  consolidate: <T = unknown>(dryRun = false) => send<T>('POST', `/system/consolidate?dry_run=${dryRun ? 'true' : 'false'}`),
  journal: <T = unknown>(id: string) => safe(() => get<T>(`/system/journal/${component(id)}`)),

  authStatus: () => read('/auth/status', readAuthStatus),
  login: (name: string, password: string) =>
    send<unknown>('POST', '/auth/login', { name, password }, { ownUnauthorizedMessage: true }).then(readSignedIn),
  register: (name: string, password: string, inviteCode = '') =>
    send<unknown>('POST', '/auth/register', { name, password, invite_code: inviteCode }, { ownUnauthorizedMessage: true }).then(
      readSignedIn,
    ),
  me: () => read('/auth/me', readMeAnswer),
  createInvite: <T = unknown>() => send<T>('POST', '/auth/invites'),

  identity: <T = unknown>() => get<T>('/identity'),
  identityDocument: <T = unknown>(name: string) => safe(() => get<T>(`/identity/${component(name, 'name')}`)),
  saveIdentityDocument: (name: string, content: string) =>
    safe(() => send<unknown>('PUT', `/identity/${component(name, 'name')}`, { content })),
  interceptors: <T = unknown>() => get<T>('/interceptors'),
  reloadInterceptors: <T = unknown>() => send<T>('POST', '/interceptors/reload'),
  testInterceptors: <T = unknown>(tool: string, params: unknown) => send<T>('POST', '/interceptors/evaluate', { tool, params }),
  canonical: <T = unknown>() => get<T>('/canonical'),
  stateFact: (fact: Record<string, unknown>) => send<unknown>('POST', '/canonical', fact),
  pinFact: (id: string, pinned: boolean) =>
    safe(() => send<unknown>('POST', `/canonical/${component(id)}/pin?pinned=${pinned ? 'true' : 'false'}`)),
  forgetFact: (id: string) => safe(() => send<unknown>('DELETE', `/canonical/${component(id)}`)),

  voice: () => read('/voice', readVoiceStatus),
  speak: (text: string, force = false) => send<unknown>('POST', '/voice/speak', { text, force }),
};

export type Api = typeof api;
