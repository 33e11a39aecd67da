// The shapes the web application reads from the backend and the shell, and the status words
// the views share. Members the application does not read are left out; status fields stay
// open texts because a newer backend may send a word this build does not know yet.

/** An open text that still suggests the known words in editors. */
export type Open<T extends string> = T | (string & {});

export const dotStatuses = [
  'IDLE',
  'LISTENING',
  'THINKING',
  'EXECUTING',
  'APPROVAL_REQUIRED',
  'COMPLETED',
  'ERROR',
  'KILLED',
] as const;
export type DotStatus = (typeof dotStatuses)[number];

export const taskStatuses = [
  'PENDING',
  'PLANNING',
  'IN_PROGRESS',
  'WAITING_APPROVAL',
  'WAITING_USER',
  'COMPLETED',
  'FAILED',
  'CANCELLED',
] as const;
export type TaskStatus = (typeof taskStatuses)[number];

export const planStepStatuses = [
  'PENDING',
  'RUNNING',
  'COMPLETED',
  'FAILED',
  'SKIPPED',
  'BLOCKED',
  'WAITING_APPROVAL',
] as const;
export type PlanStepStatus = (typeof planStepStatuses)[number];

export const approvalStatuses = ['PENDING', 'APPROVED', 'REJECTED'] as const;
export type ApprovalStatus = (typeof approvalStatuses)[number];

export const riskLevels = ['LOW', 'MEDIUM', 'HIGH', 'CRITICAL'] as const;
export type RiskLevel = (typeof riskLevels)[number];

export const executionModes = ['ask', 'assist', 'agent'] as const;
export type ExecutionMode = (typeof executionModes)[number];

/** Task states after which nothing more happens to a task. */
export const endedTaskStatuses: readonly string[] = ['COMPLETED', 'FAILED', 'CANCELLED'];

// ---- backend records ----

export interface Source {
  title: string;
  url: string;
}

export interface VerificationCheck {
  name: string;
  passed: boolean;
}

export interface Verification {
  skipped_reason?: string;
  checks?: VerificationCheck[];
}

export interface PlanStep {
  id: string;
  index: number;
  status: Open<PlanStepStatus>;
  risk: Open<RiskLevel>;
  action: { description: string; tool: string };
  verdict: Open<'APPROVAL' | 'BLOCK'>;
  error: string | null;
  verification: Verification | null;
}

export interface Plan {
  steps: PlanStep[];
  degraded: boolean;
  used_model: string;
  model_tier: string;
}

export interface TaskStep {
  /** The `index` of the plan step this entry reports on. */
  sequence: number;
  status: Open<PlanStepStatus>;
  error: string | null;
  verification: Verification | null;
}

export interface Task {
  id: string;
  title: string;
  status: Open<TaskStatus>;
  source: string;
  updated_at: string;
  answer: string;
  error: string | null;
  steps: TaskStep[];
  sources: Source[];
}

export interface ApprovalGrant {
  reason: string;
  roots: string[];
}

export interface Approval {
  id: string;
  description: string;
  risk: Open<RiskLevel>;
  action: string;
  preview: string[];
  payload: { grant?: ApprovalGrant; reasons?: string[] };
  status: Open<ApprovalStatus>;
  created_at: string;
  decision_note: string;
}

/** The answer of `chat` and of `decide` (the latter without `sources`). */
export interface ChatResult {
  task_id: string;
  answer: string;
  status: Open<TaskStatus>;
  plan: Plan | null;
  sources?: Source[];
  approvals: Approval[];
}

export interface ResearchResult {
  summary: string;
  sources: Source[];
}

export interface DashboardSummary {
  providers: Record<string, string>;
  [member: string]: unknown;
}

export interface AuthStatus {
  multi_user: boolean;
  accounts?: number;
  open_registration?: boolean;
  required?: boolean;
}

export interface User {
  name: string;
  role: string;
}

/** The answer of `login` and `register`. */
export interface SignedIn {
  token: string;
  user: User;
}

/** The answer of `me`: no user when the token names no account. */
export interface MeAnswer {
  user?: User | null;
}

export interface VoiceStatus {
  enabled: boolean;
  engine?: string;
  available?: boolean;
  probe?: { fix?: string };
}

// ---- realtime events ----

export interface BackendEvent {
  type: string;
  /** Empty when the event belongs to no task. */
  task_id: string;
  message: string;
  data: Record<string, unknown>;
  timestamp: string;
  sequence: number;
}

/** The answer of GET /events?after=. */
export interface EventsPage {
  after?: number;
  events?: BackendEvent[];
  dot_status?: string;
}

// ---- screen selections and the shell's records ----

export interface Region {
  x: number;
  y: number;
  width: number;
  height: number;
  /** Present on native selections (the shell's monitor index). */
  monitor?: number;
}

/** A finished selection or capture as the shell sends it. */
export interface SelectionPayload {
  image: string;
  region: Region;
  application: string;
  window_title: string;
  error: string;
}

/** A screen selection held by a window's store, ready to go with the next message. */
export interface Selection {
  image?: string;
  region?: Region;
  application: string;
  windowTitle: string;
  source: 'native' | 'browser' | 'none';
  /** Only with source "none": why nothing was captured. */
  note?: string;
}

export interface DotPosition {
  x: number;
  y: number;
  monitor?: number;
  scale?: number;
}

export interface MonitorInfo {
  index: number;
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  primary: boolean;
}

// ---- the conversation ----

/** One file attached to a message; only name, mime and data go to the backend. */
export interface Attachment {
  id: string;
  name: string;
  mime: string;
  kind: 'image' | 'text';
  size: number;
  data: string;
  previewUrl?: string;
}

export interface ChatMessage {
  id: string;
  role: 'user' | 'nimra';
  text: string;
  status?: Open<TaskStatus>;
  createdAt: number;
  attachments?: Attachment[];
  taskId?: string;
  plan?: Plan;
  sources?: Source[];
  approvals?: Approval[];
}

/** A native payload as the store keeps it; the payload's error is not carried over. */
export function selectionFromPayload(payload: SelectionPayload): Selection {
  return {
    image: payload.image ?? '',
    region: payload.region,
    application: payload.application ?? '',
    windowTitle: payload.window_title ?? '',
    source: 'native',
  };
}

// ---- readers ----
// Values from the backend reach the page through these readers: a member of the wrong type
// reads as the empty value of its kind ("" for a text, an empty list, the caller's choice for
// a number), so one damaged field shows as empty instead of taking a whole view with it.

export type Reader<T> = (value: unknown) => T;

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export const readText: Reader<string> = (value) => (typeof value === 'string' ? value : '');
export const readTextOrNull: Reader<string | null> = (value) => (typeof value === 'string' ? value : null);
export const readFlag: Reader<boolean> = (value) => value === true;

/** A finite number, else none: the view shows its own empty value. */
export function readNumber(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

export function readNumberOr(empty: number): Reader<number> {
  return (value) => readNumber(value) ?? empty;
}

export const readCount = readNumberOr(0);

export function readList<T>(item: Reader<T>): Reader<T[]> {
  return (value) => (Array.isArray(value) ? value.map((entry) => item(entry)) : []);
}

export const readTexts = readList(readText);

/** An object of the given members; anything else reads as an object of empty members. */
export function readShape<T>(members: { [K in keyof T]-?: Reader<T[K]> }): Reader<T> {
  return (value) => {
    const source = isRecord(value) ? value : {};
    const out = {} as T;
    for (const key of Object.keys(members) as (keyof T)[]) out[key] = members[key](source[key as string]);
    return out;
  };
}

/** Absent (or null) stays absent; anything else is read. */
export function readOptional<T>(reader: Reader<T>): Reader<T | undefined> {
  return (value) => (value === undefined || value === null ? undefined : reader(value));
}

/** An object read by the reader, or null for anything that is not an object. */
export function readNullable<T>(reader: Reader<T>): Reader<T | null> {
  return (value) => (isRecord(value) ? reader(value) : null);
}

/** A map from names to values of one kind. */
export function readMapOf<T>(entry: Reader<T>): Reader<Record<string, T>> {
  return (value) => Object.fromEntries(Object.entries(isRecord(value) ? value : {}).map(([name, item]) => [name, entry(item)]));
}

/** A map from names to texts (providers and their states). */
export const readTextMap = readMapOf(readText);

export const readSource = readShape<Source>({ title: readText, url: readText });

export const readVerification = readShape<Verification>({
  skipped_reason: readOptional(readText),
  checks: readOptional(readList(readShape<VerificationCheck>({ name: readText, passed: readFlag }))),
});

export const readPlanStep = readShape<PlanStep>({
  id: readText,
  index: readNumberOr(-1),
  status: readText,
  risk: readText,
  action: readShape({ description: readText, tool: readText }),
  verdict: readText,
  error: readTextOrNull,
  verification: readNullable(readVerification),
});

export const readPlan = readShape<Plan>({
  steps: readList(readPlanStep),
  degraded: readFlag,
  used_model: readText,
  model_tier: readText,
});

export const readTaskStep = readShape<TaskStep>({
  sequence: readNumberOr(-1),
  status: readText,
  error: readTextOrNull,
  verification: readNullable(readVerification),
});

export const readTask = readShape<Task>({
  id: readText,
  title: readText,
  status: readText,
  source: readText,
  updated_at: readText,
  answer: readText,
  error: readTextOrNull,
  steps: readList(readTaskStep),
  sources: readList(readSource),
});

export const readApproval = readShape<Approval>({
  id: readText,
  description: readText,
  risk: readText,
  action: readText,
  preview: readTexts,
  payload: readShape({
    grant: readOptional(readShape<ApprovalGrant>({ reason: readText, roots: readTexts })),
    reasons: readOptional(readTexts),
  }),
  status: readText,
  created_at: readText,
  decision_note: readText,
});

export const readChatResult = readShape<ChatResult>({
  task_id: readText,
  answer: readText,
  status: readText,
  plan: readNullable(readPlan),
  sources: readOptional(readList(readSource)),
  approvals: readList(readApproval),
});

export const readResearchResult = readShape<ResearchResult>({ summary: readText, sources: readList(readSource) });

export const readDashboardSummary: Reader<DashboardSummary> = (value) => {
  const summary = isRecord(value) ? value : {};
  return { ...summary, providers: readTextMap(summary.providers) };
};

export const readUser = readShape<User>({ name: readText, role: readText });

export const readVoiceStatus = readShape<VoiceStatus>({
  enabled: readFlag,
  engine: readOptional(readText),
  available: readOptional(readFlag),
  probe: readOptional(readShape({ fix: readOptional(readText) })),
});

export const readBackendEvent = readShape<BackendEvent>({
  type: readText,
  task_id: readText,
  message: readText,
  data: (value) => (isRecord(value) ? value : {}),
  timestamp: readText,
  sequence: readNumberOr(-1),
});

/** The note of a selection request that ended without a picture. */
export const selectionCancelledNote = 'selection cancelled';
