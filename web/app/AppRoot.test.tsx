import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NativeIpc } from '../core/native';
import { FakeSocket, installFakeSocket } from '../core/testing/fakes';

interface Shell {
  ipc: NativeIpc;
  invoked: [string, unknown][];
  /** "listen <event>" and "started", in the order the page asked the shell. */
  asked: string[];
  fire(event: string, payload: unknown): void;
  unlistened: string[];
}

function fakeShell(label: string): Shell {
  const handlers = new Map<string, (payload: unknown) => void>();
  const invoked: [string, unknown][] = [];
  const unlistened: string[] = [];
  const asked: string[] = [];
  const ipc = {
    label,
    invoke: async (command: string, args?: unknown) => {
      invoked.push([command, args]);
      if (command === 'plugin:updater|check') return null;
      return null;
    },
    channel: () => ({ id: 1, close: () => undefined }),
    listen: async (event: string, handler: (payload: unknown) => void) => {
      asked.push(`listen ${event}`);
      await Promise.resolve(); // answered later, as the shell's answer comes back
      handlers.set(event, handler);
      return handlers.size;
    },
    unlisten: async (event: string) => {
      unlistened.push(event);
    },
    started: async () => {
      asked.push('started');
    },
  } as unknown as NativeIpc;
  return { ipc, invoked, asked, unlistened, fire: (event, payload) => handlers.get(event)?.(payload) };
}

const requests: { method: string; path: string }[] = [];
function stubBackend() {
  requests.length = 0;
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const { pathname, search } = new URL(url);
      requests.push({ method: init.method ?? 'GET', path: pathname + search });
      const body = pathname === '/auth/status' ? { multi_user: false } : pathname === '/approvals' ? [] : {};
      return new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } });
    }),
  );
}

async function load(shell?: Shell) {
  if (shell) window.__NIMRA_IPC__ = shell.ipc;
  else delete window.__NIMRA_IPC__;
  vi.resetModules();
  const root = await import('./AppRoot');
  const { appStore } = await import('../core/store');
  return { ...root, appStore };
}

// The first import of the root transforms every view of the application, which takes seconds
// on a loaded machine; done once here, with room for it, every test's own fresh import (after
// vi.resetModules) only evaluates the modules again.
beforeAll(async () => {
  await import('./AppRoot');
}, 120_000);

beforeEach(() => {
  localStorage.clear();
  document.body.className = '';
  document.documentElement.removeAttribute('style');
  installFakeSocket();
  stubBackend();
  window.location.hash = '';
});
afterEach(() => {
  cleanup();
  delete window.__NIMRA_IPC__;
  vi.unstubAllGlobals();
});

describe('windowKind in a plain browser', () => {
  it.each([
    ['', 'chat'],
    ['#/chat', 'chat'],
    ['#/nothing', 'chat'],
    ['#/dot', 'dot'],
    ['#panel', 'panel'],
    ['#/overlay', 'overlay'],
    ['#tasks', 'dashboard'],
    ['#/settings', 'dashboard'],
    ['#/dashboard', 'dashboard'],
    ['#//tasks', 'chat'],
    ['#/Tasks', 'chat'],
  ])('%j is %s', async (hash, kind) => {
    const { windowKind } = await load();
    window.location.hash = hash;
    expect(windowKind()).toBe(kind);
  });

  it('inside the shell follows the label whatever the hash', async () => {
    window.location.hash = '#/panel';
    const { windowKind } = await load(fakeShell('dashboard'));
    expect(windowKind()).toBe('dashboard');
  });
});

describe('AppRoot', () => {
  it('applies the saved theme once at start', async () => {
    localStorage.setItem('nimra.theme', 'daylight');
    const { AppRoot } = await load();
    window.location.hash = '#/dot';
    render(<AppRoot />);
    expect(document.documentElement.style.getPropertyValue('--bg')).toBe('#f6f8fa');
    expect(document.documentElement.style.colorScheme).toBe('light');
  });

  it('shows the panel on a transparent body and connects the store', async () => {
    const { AppRoot } = await load();
    window.location.hash = '#/panel';
    render(<AppRoot />);
    expect(document.querySelector('.panel')).not.toBeNull();
    expect(document.body.classList.contains('transparent')).toBe(true);
    expect(FakeSocket.instances).toHaveLength(1);
  });

  it('keeps the chat and dashboard bodies opaque and gates them', async () => {
    const { AppRoot } = await load();
    window.location.hash = '#/tasks';
    render(<AppRoot />);
    expect(screen.getByText('Connecting to the backend…')).toBeTruthy();
    await waitFor(() => expect(document.querySelector('.dashboard')).not.toBeNull());
    expect(document.body.classList.contains('transparent')).toBe(false);
  });

  it('follows the hash and reopens the channel when the kind changes', async () => {
    const { AppRoot } = await load();
    window.location.hash = '#/dot';
    render(<AppRoot />);
    expect(document.querySelector('.dot-shell')).not.toBeNull();
    await act(async () => {
      window.location.hash = '#/panel';
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    expect(document.querySelector('.panel')).not.toBeNull();
    expect(FakeSocket.instances[0].closeCalls).toBe(1);
    expect(FakeSocket.instances).toHaveLength(2);
  });

  it('answers the hotkeys: panel, dashboard, kill and capture; look is the shell own work', async () => {
    const shell = fakeShell('dot');
    const { AppRoot, appStore } = await load(shell);
    render(<AppRoot />);
    await act(async () => undefined); // the subscriptions settle
    const capture = vi.spyOn(appStore.getState(), 'captureScreen').mockResolvedValue();
    appStore.setState({ activeTaskId: 'task 7' });
    shell.invoked.length = 0;
    await act(async () => {
      shell.fire('nimra://hotkey', 'panel');
      shell.fire('nimra://hotkey', 'dashboard');
      shell.fire('nimra://hotkey', 'look');
      shell.fire('nimra://hotkey', 'capture');
      shell.fire('nimra://hotkey', 'kill');
    });
    expect(shell.invoked).toEqual([
      ['open_panel', undefined],
      ['open_dashboard', { route: 'overview' }],
    ]);
    expect(capture).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(requests.some((r) => r.method === 'POST' && r.path === '/security/kill?task_id=task%207')).toBe(true));
  });

  it.each([
    [{ image: '', error: 'could not list windows: no display', region: null, application: '', window_title: '' }, 'could not list windows: no display', null],
    [{ image: '', error: '', region: null, application: '', window_title: '' }, "Nimra couldn't take a picture of that window.", null],
    [
      { image: 'PNG', error: '', region: { x: 1, y: 2, width: 3, height: 4 }, application: 'xterm', window_title: 'shell' },
      null,
      { image: 'PNG', region: { x: 1, y: 2, width: 3, height: 4 }, application: 'xterm', windowTitle: 'shell', source: 'native' },
    ],
  ])('a look event %j', async (payload, lastError, selection) => {
    const shell = fakeShell('panel');
    const { AppRoot, appStore } = await load(shell);
    render(<AppRoot />);
    await act(async () => undefined);
    act(() => shell.fire('nimra://look', payload));
    expect(appStore.getState().lastError).toBe(lastError);
    expect(appStore.getState().selection).toEqual(selection);
  });

  it('a selection event leaves a window that was not waiting without a selection', async () => {
    const shell = fakeShell('panel');
    const { AppRoot, appStore } = await load(shell);
    render(<AppRoot />);
    await act(async () => undefined);
    appStore.setState({ selection: { image: 'OLD', application: '', windowTitle: '', source: 'native' } });
    act(() => shell.fire('nimra://selection', { image: 'NEW', region: { x: 0, y: 0, width: 9, height: 9 }, application: '', window_title: '', error: '' }));
    expect(appStore.getState().selection).toBeNull();
  });

  it.each([
    ['panel', ['nimra://voice', 'nimra://dot-enabled', 'nimra://selection', 'nimra://selection-ended', 'nimra://look', 'nimra://hotkey']],
    ['dashboard', ['nimra://dot-enabled', 'nimra://selection', 'nimra://selection-ended', 'nimra://look', 'nimra://hotkey', 'nimra://route']],
    ['chat', ['nimra://dot-enabled', 'nimra://selection', 'nimra://selection-ended', 'nimra://look', 'nimra://hotkey']],
  ])('the %s page tells the shell once it has made its subscriptions', async (label, events) => {
    const shell = fakeShell(label);
    const { AppRoot } = await load(shell);
    render(<AppRoot />);
    await waitFor(() => expect(shell.asked).toContain('started'));
    // Every subscription the page makes as it starts was asked for before, the route's too,
    // though the dashboard's own view waits behind the sign-in gate.
    const before = shell.asked.slice(0, shell.asked.indexOf('started'));
    expect([...before].sort()).toEqual(events.map((e) => `listen ${e}`).sort());
    expect(shell.asked.filter((a) => a === 'started')).toHaveLength(1);
  });

  it('ends its subscriptions and closes the channel at unmount', async () => {
    const shell = fakeShell('dot');
    const { AppRoot } = await load(shell);
    const { unmount } = render(<AppRoot />);
    await act(async () => undefined);
    unmount();
    await act(async () => undefined);
    expect(shell.unlistened.sort()).toEqual([
      'nimra://hotkey',
      'nimra://look',
      'nimra://selection',
      'nimra://selection-ended',
    ]);
    expect(FakeSocket.instances[0].closeCalls).toBe(1);
  });

  it('the overlay window cancels through the shell on Escape', async () => {
    const shell = fakeShell('overlay');
    const { AppRoot } = await load(shell);
    render(<AppRoot />);
    expect(document.body.classList.contains('transparent')).toBe(true);
    shell.invoked.length = 0;
    act(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    });
    await act(async () => undefined);
    expect(shell.invoked).toContainEqual(['cancel_selection', undefined]);
  });
});
