// The chat window's tables and the rules it follows that need no rendering: the execution
// modes, the workspace sections, the starter suggestions, recent threads, what a send does and
// which placeholder the composer shows.
import type { Attachment, ChatMessage, ExecutionMode, Source } from '../../core/types';

export const executionModes: readonly { id: ExecutionMode; label: string; hint: string }[] = [
  { id: 'ask', label: 'Ask', hint: 'Answer and show the plan. Nothing is executed, ever.' },
  { id: 'assist', label: 'Assist', hint: 'Confirm anything beyond a read before doing it.' },
  {
    id: 'agent',
    label: 'Agent',
    hint: 'Safe, reversible work proceeds; anything risky stops for your approval.',
  },
];

export const workspaceSections = [
  { id: 'guide', label: 'Guide' },
  { id: 'overview', label: 'Overview' },
  { id: 'tasks', label: 'Tasks' },
  { id: 'automations', label: 'Automations' },
  { id: 'approvals', label: 'Approvals' },
  { id: 'memory', label: 'Memory' },
  { id: 'skills', label: 'Skills' },
  { id: 'activity', label: 'Activity' },
  { id: 'security', label: 'Security' },
  { id: 'settings', label: 'Settings' },
] as const;

export type WorkspaceSectionId = (typeof workspaceSections)[number]['id'];

/** The sidebar label of a section; an id outside the table is shown as itself. */
export function sectionLabel(id: string): string {
  return workspaceSections.find((s) => s.id === id)?.label ?? id;
}

export const chatSuggestions: readonly {
  title: string;
  detail: string;
  prompt: string;
  selectsScreen: boolean;
}[] = [
  {
    title: 'Tidy my Downloads folder',
    detail: 'See the action firewall preview every file before anything moves',
    prompt: 'Clean up my Downloads folder',
    selectsScreen: false,
  },
  {
    title: "Explain what's on my screen",
    detail: 'Select a region and Nimra reads it',
    prompt: 'Explain what is on my screen',
    selectsScreen: true,
  },
  {
    title: 'Research something properly',
    detail: 'Source-aware web research with citations',
    prompt: 'Research the best local AI models I can run on a laptop GPU, and cite your sources',
    selectsScreen: false,
  },
  {
    title: 'Plan my day',
    detail: 'Turn a messy list into an ordered plan',
    prompt: 'Help me plan my day and tell me the three things I should do first',
    selectsScreen: false,
  },
];

export interface RecentThread {
  id: string;
  title: string;
  at: number;
}

/** A thread's title: the first line of the message, cut to 52 characters. */
export function threadTitle(text: string): string {
  const firstLine = text.split(/\r?\n|\r/, 1)[0];
  // Cut by code points, so an emoji at the edge is never split in half.
  return firstLine ? Array.from(firstLine).slice(0, 52).join('') : 'New conversation';
}

/** The user's messages, newest first. */
export function recentThreads(messages: readonly ChatMessage[]): RecentThread[] {
  return messages
    .filter((m) => m.role === 'user')
    .map((m) => ({ id: m.id, title: threadTitle(m.text), at: m.createdAt }))
    .reverse();
}

export interface SendInput {
  composerText: string;
  attachments: readonly Attachment[];
  researchOn: boolean;
  shadowMode: boolean;
  /** The "attach the selected screen region" checkbox. */
  useSelection: boolean;
  hasSelection: boolean;
}

export type SendPlan =
  | { kind: 'nothing' }
  | { kind: 'research'; text: string }
  | {
      kind: 'send';
      text: string;
      options: { shadow: boolean; useSelection: boolean; attachments: Attachment[] };
    };

/** What pressing Send does with the composer's state. */
export function planSend(input: SendInput): SendPlan {
  const text = input.composerText.trim();
  if (text === '' && input.attachments.length === 0) return { kind: 'nothing' };
  // Research takes no files; with files attached the message stays a chat request.
  if (input.researchOn && input.attachments.length === 0) return { kind: 'research', text };
  return {
    kind: 'send',
    text,
    options: {
      shadow: input.shadowMode,
      useSelection: input.useSelection && input.hasSelection,
      attachments: [...input.attachments],
    },
  };
}

export function composerPlaceholder(hasSelection: boolean, mode: string, hasAttachments: boolean): string {
  if (hasSelection) return 'Ask about the selected region…';
  if (mode === 'ask') return 'Ask a question — Ask mode runs nothing…';
  if (hasAttachments) return 'Tell Nimra what to do with what you attached…';
  return 'Message Nimra…';
}

/** A source's address when it may be opened as a link: http and https only. */
export function linkableUrl(source: Source): string | undefined {
  const url = typeof source.url === 'string' ? source.url.trim() : '';
  if (!url) return undefined;
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? parsed.href : undefined;
  } catch {
    return undefined;
  }
}

/** Two-digit hour and minute in the user's locale. */
export function clockTime(ms: number): string {
  return new Date(ms).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}

/** Whether a backend address belongs to the hosting platform whose spaces go to sleep. */
export function isHostedBackend(baseUrl: string, hostedDomain: string): boolean {
  const domain = hostedDomain.toLowerCase();
  if (!domain) return false;
  try {
    const host = new URL(baseUrl).hostname.toLowerCase();
    return host === domain || host.endsWith(`.${domain}`);
  } catch {
    return baseUrl.toLowerCase().includes(domain);
  }
}
