import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { api } from '../core/api';
import { shellBridge } from '../core/bridge';
import { appStore } from '../core/store';
import type { Approval } from '../core/types';
import { DashboardShell } from './DashboardShell';
import { dashboardSections, sectionFromHash } from './sections';
import { dashboardViews } from './views';

const initial = appStore.getState();

function approval(id: string): Approval {
  return { id, description: id, risk: 'LOW', action: 'x', preview: [], payload: {}, status: 'PENDING', created_at: '', decision_note: '' };
}

beforeEach(() => {
  // Every view that mounts here loads something; nothing leaves the test.
  for (const name of ['tasks', 'automations', 'skills', 'memoryStats', 'activity', 'trace', 'chatTools', 'identity', 'interceptors', 'canonical'] as const) {
    vi.spyOn(api, name).mockRejectedValue(new Error('offline'));
  }
  vi.spyOn(api, 'memories').mockRejectedValue(new Error('offline'));
  vi.spyOn(api, 'identityDocument').mockRejectedValue(new Error('offline'));
  vi.spyOn(api, 'approvals').mockResolvedValue([]);
  appStore.setState({ refreshDashboard: vi.fn().mockResolvedValue(undefined), refreshApprovals: vi.fn().mockResolvedValue(undefined) });
});

afterEach(() => {
  act(() => appStore.setState(initial, true));
  window.location.hash = '';
  vi.useRealTimers();
});

const active = () => document.querySelector('.sidebar__item--active')?.textContent;

describe('sectionFromHash', () => {
  it.each([
    ['#/tasks', 'tasks'],
    ['#tasks', 'tasks'],
    ['#/dashboard', 'overview'],
    ['#/Tasks', 'overview'],
    ['#//tasks', 'overview'],
    ['#/tasks/', 'overview'],
    ['', 'overview'],
    ['#', 'overview'],
    ['#/settings', 'settings'],
    ['#/constructor', 'overview'],
  ])('%s selects %s', (hash, section) => {
    expect(sectionFromHash(hash)).toBe(section);
  });
});

describe('DashboardShell', () => {
  it('lists the twelve sections in order and starts on Overview for #/dashboard', () => {
    window.location.hash = '#/dashboard';
    const { container } = render(<DashboardShell />);
    expect(container.querySelector('.dashboard > aside.sidebar')).not.toBeNull();
    expect(container.querySelector('.dashboard > main.main')).not.toBeNull();
    expect(container.querySelector('.sidebar__brand')?.textContent).toBe('● Nimra');
    expect([...container.querySelectorAll('.sidebar__item')].map((e) => e.textContent)).toEqual(dashboardSections.map((s) => s.label));
    expect(dashboardSections.map((s) => s.id)).toEqual([
      'guide', 'overview', 'tasks', 'automations', 'approvals', 'memory', 'identity', 'skills', 'activity', 'security', 'doctor', 'settings',
    ]);
    expect(active()).toBe('Overview');
    expect(container.querySelector('.main h1')?.textContent).toBe('Nimra');
  });

  it('switches by click and by hash change, mounting one view at a time', () => {
    window.location.hash = '#/tasks';
    render(<DashboardShell />);
    expect(active()).toBe('Tasks');
    fireEvent.click(screen.getByRole('button', { name: 'Memory' }));
    expect(window.location.hash).toBe('#/memory');
    expect(active()).toBe('Memory');
    expect(document.querySelectorAll('.main > *').length).toBe(1);
    expect(document.querySelector('.main h1')?.textContent).toBe('Memory');

    act(() => {
      window.location.hash = '#guide';
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    expect(active()).toBe('Guide');
    expect(document.querySelector('.main h1')?.textContent).toBe('How Nimra works');
  });

  it('stops the old view polling when the section changes', () => {
    vi.useFakeTimers();
    const refresh = vi.fn().mockResolvedValue(undefined);
    appStore.setState({ refreshDashboard: refresh });
    window.location.hash = '#/overview';
    render(<DashboardShell />);
    expect(refresh).toHaveBeenCalledTimes(1);
    // Overview polls every 5 s
    act(() => vi.advanceTimersByTime(4999));
    expect(refresh).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(1));
    expect(refresh).toHaveBeenCalledTimes(2);
    act(() => vi.advanceTimersByTime(5000));
    expect(refresh).toHaveBeenCalledTimes(3);
    fireEvent.click(screen.getByRole('button', { name: 'Guide' }));
    act(() => vi.advanceTimersByTime(20000));
    expect(refresh).toHaveBeenCalledTimes(3);
  });

  it('badges the pending approvals and shows the channel state', () => {
    render(<DashboardShell />);
    const entry = screen.getByRole('button', { name: 'Approvals' });
    expect(entry.querySelector('.chip')).toBeNull();
    expect(document.querySelector('.sidebar__footer .chip')?.className).toBe('chip chip--danger');
    expect(document.querySelector('.sidebar__footer .chip')?.textContent).toBe('backend offline');
    act(() => appStore.setState({ approvals: ['a', 'b', 'c'].map(approval), connected: true }));
    const badge = entry.querySelector('.chip');
    expect(badge?.className).toBe('chip chip--warn');
    expect(badge?.textContent).toBe('3');
    expect(document.querySelector('.sidebar__footer .chip')?.className).toBe('chip chip--ok');
    expect(document.querySelector('.sidebar__footer .chip')?.textContent).toBe('backend connected');
  });

  it('selects the screen through the store; Open panel does nothing in a plain browser', async () => {
    const captureScreen = vi.fn().mockResolvedValue(undefined);
    appStore.setState({ captureScreen });
    render(<DashboardShell />);
    fireEvent.click(screen.getByText('Select screen'));
    expect(captureScreen).toHaveBeenCalledTimes(1);

    // The page started without the shell's script; one appearing later must still not be used,
    // and nothing may be logged or shown for the click.
    const trap = { label: 'dashboard', invoke: vi.fn(async () => null), channel: vi.fn(), listen: vi.fn(), unlisten: vi.fn() };
    window.__NIMRA_IPC__ = trap as unknown as NonNullable<Window['__NIMRA_IPC__']>;
    onTestFinished(() => {
      delete window.__NIMRA_IPC__;
    });
    const openPanel = vi.spyOn(shellBridge, 'openPanel');
    const warn = vi.spyOn(console, 'warn');
    const error = vi.spyOn(console, 'error');
    const before = active();
    fireEvent.click(screen.getByText('Open panel'));
    expect(openPanel).toHaveBeenCalledTimes(1);
    expect(await openPanel.mock.results[0].value).toBeNull();
    expect(trap.invoke).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
    expect(error).not.toHaveBeenCalled();
    expect(active()).toBe(before);
    expect(appStore.getState().lastError).toBeNull();
  });

  it.each([
    ['#/security', 'Security'],
    ['#/doctor', 'Doctor'],
    ['#/settings', 'Settings'],
  ])('%s mounts its view', (hash, label) => {
    for (const name of ['settings', 'security', 'screenPrivacy', 'permissions', 'grants', 'doctor', 'usage'] as const) {
      vi.spyOn(api, name).mockRejectedValue(new Error('offline'));
    }
    window.location.hash = hash;
    render(<DashboardShell />);
    expect(active()).toBe(label);
    expect(document.querySelector('.main h1')?.textContent).toBe(label);
    expect(document.querySelector('[data-missing-view]')).toBeNull();
  });
});

describe('DashboardShell with a failing view', () => {
  it('shows what failed in place of that section only; the sidebar and the other sections keep working', async () => {
    const tasksView = dashboardViews.tasks;
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    dashboardViews.tasks = function Broken(): never {
      throw new Error('Objects are not valid as a React child');
    };
    try {
      window.location.hash = '#/tasks';
      render(<DashboardShell />);
      const failed = document.querySelector('main.main [data-view-failed]');
      expect(failed?.getAttribute('role')).toBe('alert');
      expect(failed?.textContent).toBe(
        'Nimra could not show the Tasks section.The other sections still work.',
      );
      expect(active()).toBe('Tasks');
      fireEvent.click(screen.getByRole('button', { name: 'Guide' }));
      expect(document.querySelector('[data-view-failed]')).toBeNull();
      expect(screen.getByRole('heading', { name: 'How Nimra works' })).toBeTruthy();
      fireEvent.click(screen.getByRole('button', { name: 'Tasks' }));
      expect(document.querySelector('main.main [data-view-failed]')).not.toBeNull();
    } finally {
      dashboardViews.tasks = tasksView;
      quiet.mockRestore();
    }
  });
});
