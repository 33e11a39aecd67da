import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DownloadEvent, NativeIpc } from './native';

type Download = (onEvent: (e: DownloadEvent) => void) => Promise<void>;

interface Script {
  check: () => Promise<unknown>;
  download?: Download;
  restart?: () => Promise<void>;
}

/** The shell's updater through a fake page script. */
function install(script: Script) {
  const channels = new Map<number, (m: unknown) => void>();
  let nextChannel = 1;
  const calls: string[] = [];
  window.__NIMRA_IPC__ = {
    label: 'chat',
    invoke: async (command: string, args?: Record<string, unknown>) => {
      calls.push(command);
      if (command === 'plugin:updater|check') return script.check();
      if (command === 'plugin:updater|download_and_install') {
        const send = channels.get(args?.onEvent as number)!;
        return script.download?.((e) => send(e));
      }
      if (command === 'plugin:process|restart') return script.restart?.();
      return null;
    },
    channel: (handler: (m: unknown) => void) => {
      const id = nextChannel++;
      channels.set(id, handler);
      return { id, close: () => channels.delete(id) };
    },
    listen: async () => 1,
    unlisten: async () => undefined,
  } as unknown as NativeIpc;
  return calls;
}

async function mount() {
  vi.resetModules();
  const { UpdateBanner } = await import('./UpdateBanner');
  const view = render(<UpdateBanner />);
  await act(async () => undefined);
  return view;
}

const offered = { version: '0.2.0', currentVersion: '0.1.0', date: '2025-01-01', body: 'notes' };

afterEach(() => {
  cleanup();
  delete window.__NIMRA_IPC__;
});

describe('UpdateBanner', () => {
  it('stays silent in a plain browser and asks nothing', async () => {
    delete window.__NIMRA_IPC__;
    const { container } = await mount();
    expect(container.innerHTML).toBe('');
  });

  it.each([
    ['no update', async () => null],
    ['a failed check', async () => Promise.reject('network unreachable')],
  ])('hides itself after %s', async (_what, check) => {
    install({ check });
    const { container } = await mount();
    expect(container.innerHTML).toBe('');
  });

  it('offers an update; Later hides it', async () => {
    install({ check: async () => offered });
    await mount();
    expect(screen.getByRole('status').textContent).toContain('Nimra 0.2.0 is ready');
    expect(screen.getByRole('status').textContent).toContain('  ·  you have 0.1.0');
    await userEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('shows the percentage of a download with a known size, then restarts', async () => {
    let step!: (e: DownloadEvent) => void;
    let finish!: () => void;
    const calls = install({
      check: async () => offered,
      download: (onEvent) => {
        step = onEvent;
        return new Promise<void>((r) => (finish = r));
      },
      restart: () => new Promise(() => undefined),
    });
    await mount();
    await userEvent.click(screen.getByRole('button', { name: 'Update now' }));
    const bar = () => document.querySelector('.update-banner__bar') as HTMLElement;
    expect(screen.getByRole('status').textContent).toContain('Installing 0.2.0…');
    expect(bar().style.width).toBe('100%');
    act(() => step({ event: 'Started', data: { contentLength: 1000 } }));
    expect(screen.getByRole('status').textContent).toContain('Downloading 0.2.0… 0%');
    expect(bar().style.width).toBe('4%');
    act(() => step({ event: 'Progress', data: { chunkLength: 333 } }));
    expect(screen.getByRole('status').textContent).toContain('Downloading 0.2.0… 33%');
    expect((screen.getByRole('button', { name: '33%' }) as HTMLButtonElement).disabled).toBe(true);
    expect(bar().style.width).toBe('33%');
    act(() => step({ event: 'Progress', data: { chunkLength: 900 } }));
    expect(screen.getByRole('status').textContent).toContain('Installing 0.2.0…');
    act(() => step({ event: 'Finished' }));
    await act(async () => finish());
    expect(screen.getByRole('status').textContent).toContain('Installed — restarting…');
    expect(calls).toContain('plugin:process|restart');
  });

  it('a download without a size shows the install text and a full bar from the start', async () => {
    let step!: (e: DownloadEvent) => void;
    install({
      check: async () => offered,
      download: (onEvent) => {
        step = onEvent;
        return new Promise<void>(() => undefined);
      },
    });
    await mount();
    await userEvent.click(screen.getByRole('button', { name: 'Update now' }));
    act(() => step({ event: 'Started', data: {} }));
    act(() => step({ event: 'Progress', data: { chunkLength: 10 } }));
    expect(screen.getByRole('status').textContent).toContain('Installing 0.2.0…');
    expect(screen.getByRole('button', { name: '…' })).toBeTruthy();
    expect((document.querySelector('.update-banner__bar') as HTMLElement).style.width).toBe('100%');
  });

  it('a failed download shows its message and offers the update again', async () => {
    install({ check: async () => offered, download: async () => Promise.reject('signature does not match') });
    await mount();
    await userEvent.click(screen.getByRole('button', { name: 'Update now' }));
    expect(screen.getByText('signature does not match')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Update now' })).toBeTruthy();
  });

  it('a failed restart after a good install shows the restart text and no button', async () => {
    install({ check: async () => offered, download: async () => undefined, restart: async () => Promise.reject('exec failed') });
    await mount();
    await userEvent.click(screen.getByRole('button', { name: 'Update now' }));
    await act(async () => undefined);
    expect(screen.getByRole('status').textContent).toContain('Installed 0.2.0');
    expect(screen.getByText('Installed. Restart Nimra to finish switching to the new version.')).toBeTruthy();
    expect(screen.queryAllByRole('button')).toHaveLength(0);
  });
});
