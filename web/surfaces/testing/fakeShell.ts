// A stand-in for the page bridge that the shell injects, for tests of views that behave
// differently inside the shell: it records every invoke, answers from a table and lets the
// test fire shell events. Install it, then import the view anew (the bridge decides once, when
// its module loads, whether it runs inside the shell).
import { vi } from 'vitest';
import type { NativeIpc } from '../../core/native';

export interface FakeShell {
  ipc: NativeIpc;
  /** Every invoke in order: [command, arguments]. */
  invoked: [string, unknown][];
  commands(): string[];
  /** Answers for commands: a value, or a function of the arguments; an Error rejects. */
  answers: Record<string, unknown>;
  fire(event: string, payload: unknown): void;
  listening(event: string): boolean;
}

export function fakeShell(label: string, answers: Record<string, unknown> = {}): FakeShell {
  const handlers = new Map<string, Map<number, (payload: unknown) => void>>();
  const invoked: [string, unknown][] = [];
  let next = 1;
  const shell: FakeShell = {
    invoked,
    answers,
    commands: () => invoked.map(([command]) => command),
    fire: (event, payload) => {
      for (const handler of handlers.get(event)?.values() ?? []) handler(payload);
    },
    listening: (event) => (handlers.get(event)?.size ?? 0) > 0,
    ipc: {
      label,
      invoke: async (command: string, args?: unknown) => {
        invoked.push([command, args]);
        const answer = shell.answers[command];
        const value = typeof answer === 'function' ? (answer as (a: unknown) => unknown)(args) : answer;
        if (value instanceof Error) throw value;
        return value ?? null;
      },
      channel: () => ({ id: 1, close: () => undefined }),
      listen: async (event: string, handler: (payload: unknown) => void) => {
        const id = next++;
        if (!handlers.has(event)) handlers.set(event, new Map());
        handlers.get(event)!.set(id, handler);
        return id;
      },
      unlisten: async (event: string, id: number) => {
        handlers.get(event)?.delete(id);
      },
    } as unknown as NativeIpc,
  };
  return shell;
}

/** Puts the fake (or, with none, nothing) on the page and forgets loaded modules. */
export function installShell(shell: FakeShell | null) {
  if (shell) window.__NIMRA_IPC__ = shell.ipc;
  else delete window.__NIMRA_IPC__;
  vi.resetModules();
}
