// The dashboard inside the shell: the route event (which the application's root follows)
// selects a section, and Open panel reaches the shell. The page script is replaced by a fake that records what the page asks of it.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const shell = vi.hoisted(() => ({
  handlers: new Map<string, (payload: unknown) => void>(),
  invoked: [] as [string, unknown][],
  ended: [] as string[],
  failListen: false,
}));

vi.mock('../core/native', () => ({
  isNative: true,
  nativeLabel: () => 'dashboard',
  invoke: async (command: string, args?: unknown) => {
    shell.invoked.push([command, args]);
    return null;
  },
  listen: async (event: string, handler: (payload: unknown) => void) => {
    if (shell.failListen) throw new Error('no event plugin');
    shell.handlers.set(event, handler);
    return () => {
      shell.ended.push(event);
      shell.handlers.delete(event);
    };
  },
  startDragging: async () => undefined,
}));

import { api } from '../core/api';
import { appStore } from '../core/store';
import { DashboardShell } from './DashboardShell';
import { followRoutes } from './route';

const initial = appStore.getState();

beforeEach(() => {
  shell.handlers.clear();
  shell.invoked.length = 0;
  shell.ended.length = 0;
  shell.failListen = false;
  for (const name of ['tasks', 'automations', 'skills', 'memoryStats', 'chatTools'] as const) vi.spyOn(api, name).mockResolvedValue([] as never);
  vi.spyOn(api, 'memories').mockResolvedValue([]);
  appStore.setState({ refreshDashboard: vi.fn().mockResolvedValue(undefined) });
});

afterEach(() => {
  act(() => appStore.setState(initial, true));
  window.location.hash = '';
});

const active = () => document.querySelector('.sidebar__item--active')?.textContent;

describe('DashboardShell in the shell', () => {
  it('follows the route event: a section id selects it, any other text Overview', async () => {
    window.location.hash = '#/memory';
    const { unmount } = render(<DashboardShell />);
    const stop = await followRoutes();
    await waitFor(() => expect(shell.handlers.has('nimra://route')).toBe(true));
    expect(active()).toBe('Memory');

    const route = (payload: unknown) =>
      act(() => {
        shell.handlers.get('nimra://route')!(payload);
        // jsdom fires hashchange on its own task; the test does not wait for it
        window.dispatchEvent(new HashChangeEvent('hashchange'));
      });
    route('tasks');
    expect(window.location.hash).toBe('#/tasks');
    expect(active()).toBe('Tasks');
    route('dashboard');
    expect(active()).toBe('Overview');
    route('skills');
    expect(active()).toBe('Skills');
    route(42);
    expect(active()).toBe('Overview');

    stop?.();
    unmount();
    expect(shell.ended).toEqual(['nimra://route']);
  });

  it('keeps no history of routes, and a route that names no section stays out of the address', async () => {
    window.location.hash = '#/memory';
    render(<DashboardShell />);
    const stop = await followRoutes();
    const before = window.history.length;
    const route = (payload: unknown) =>
      act(() => {
        shell.handlers.get('nimra://route')!(payload);
        window.dispatchEvent(new HashChangeEvent('hashchange'));
      });
    route('tasks');
    route(`tasks${'x'.repeat(1 << 20)}`);
    expect(window.location.hash).toBe('#/overview');
    expect(window.location.href.length).toBeLessThan(200);
    route('skills');
    fireEvent.click(screen.getByRole('button', { name: 'Memory' }));
    expect(active()).toBe('Memory');
    expect(window.location.hash).toBe('#/memory');
    expect(window.history.length).toBe(before);
    stop?.();
  });

  it('asks the shell for the panel', async () => {
    render(<DashboardShell />);
    fireEvent.click(screen.getByText('Open panel'));
    await waitFor(() => expect(shell.invoked).toContainEqual(['open_panel', undefined]));
  });

  it('logs a failed subscription and keeps working', async () => {
    shell.failListen = true;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    render(<DashboardShell />);
    expect(await followRoutes()).toBeNull();
    await waitFor(() => expect(warn).toHaveBeenCalledWith('could not subscribe to route events', expect.any(Error)));
    fireEvent.click(screen.getByRole('button', { name: 'Skills' }));
    expect(active()).toBe('Skills');
  });
});
