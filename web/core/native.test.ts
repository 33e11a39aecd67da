import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DownloadEvent, DropMessage, NativeIpc } from './native';

type NativeModule = typeof import('./native');

interface Channel {
  handler: (message: unknown) => void;
  closed: boolean;
}

/** A stand-in for the shell's page script, recording what the wrapper asks of it. */
function fakeIpc(invoke: (command: string, args: unknown, channels: Map<number, Channel>) => Promise<unknown>) {
  const channels = new Map<number, Channel>();
  let next = 40;
  const ipc = {
    label: 'dashboard',
    invoke: vi.fn((command: string, args?: unknown) => invoke(command, args, channels)),
    channel: vi.fn((handler: (message: unknown) => void) => {
      const id = next++;
      const entry = { handler, closed: false };
      channels.set(id, entry);
      return { id, close: () => void (entry.closed = true) };
    }),
    listen: vi.fn(async () => 9),
    unlisten: vi.fn(async () => undefined),
  };
  return { ipc, channels };
}

async function load(ipc: unknown): Promise<NativeModule> {
  window.__NIMRA_IPC__ = ipc as NativeIpc;
  vi.resetModules();
  return import('./native');
}

afterEach(() => {
  delete window.__NIMRA_IPC__;
});

describe('native', () => {
  it('is absent in a plain browser, and every call there fails instead of pretending', async () => {
    delete window.__NIMRA_IPC__;
    vi.resetModules();
    const native = await import('./native');
    expect(native.isNative).toBe(false);
    expect(native.nativeLabel()).toBeUndefined();
    expect(() => native.invoke('open_chat')).toThrow('not running inside the Nimra shell');
  });

  it('gives the label and passes commands and answers through', async () => {
    const { ipc } = fakeIpc(async (command) => (command === 'dot_enabled' ? true : null));
    const native = await load(ipc);
    expect(native.isNative).toBe(true);
    expect(native.nativeLabel()).toBe('dashboard');
    await expect(native.invoke('dot_enabled')).resolves.toBe(true);
    await native.startDragging();
    await native.restart();
    expect(ipc.invoke.mock.calls.map(([command]) => command)).toEqual([
      'dot_enabled',
      'plugin:window|start_dragging',
      'plugin:process|restart',
    ]);
  });

  it('ends a subscription through its id, and a failed unlisten does not throw', async () => {
    const { ipc } = fakeIpc(async () => null);
    ipc.unlisten.mockRejectedValueOnce('plugin:event|unlisten not allowed on window "scratch"');
    const native = await load(ipc);
    const handler = vi.fn();
    const stop = await native.listen('nimra://hotkey', handler);
    expect(ipc.listen).toHaveBeenCalledWith('nimra://hotkey', handler);
    expect(() => stop()).not.toThrow();
    expect(ipc.unlisten).toHaveBeenCalledWith('nimra://hotkey', 9);
  });

  it('reports download progress in order through a channel it closes afterwards, also on failure', async () => {
    const events: DownloadEvent[] = [
      { event: 'Started', data: { contentLength: 300 } },
      { event: 'Progress', data: { chunkLength: 100 } },
      { event: 'Progress', data: { chunkLength: 200 } },
      { event: 'Finished' },
    ];
    let fail = false;
    const { ipc, channels } = fakeIpc(async (command, args) => {
      expect(command).toBe('plugin:updater|download_and_install');
      const channel = channels.get((args as { onEvent: number }).onEvent);
      for (const e of events) channel?.handler(e);
      if (fail) throw 'could not install the update: the signature does not match';
      return null;
    });
    const native = await load(ipc);
    const seen: DownloadEvent[] = [];
    await native.downloadAndInstall((e) => seen.push(e));
    expect(seen).toEqual(events);
    expect([...channels.values()].every((c) => c.closed)).toBe(true);

    fail = true;
    await expect(native.downloadAndInstall(() => undefined)).rejects.toBe(
      'could not install the update: the signature does not match',
    );
    expect(channels.size).toBe(2);
    expect([...channels.values()].every((c) => c.closed)).toBe(true);
  });

  it('answers no update when the check finds the running version current', async () => {
    const { ipc } = fakeIpc(async () => null);
    const native = await load(ipc);
    await expect(native.checkUpdate()).resolves.toBeNull();
  });

  it('hands on the drag messages the shell sends, well formed only, until the watch ends', async () => {
    let handler: (message: unknown) => void = () => undefined;
    const close = vi.fn();
    const ipc = {
      ...fakeIpc(async () => null).ipc,
      drops: vi.fn((h: (message: unknown) => void, maxBytes: number) => {
        expect(maxBytes).toBe(5_242_880);
        handler = h;
        return { id: 3, asked: Promise.resolve(null), close };
      }),
    };
    const native = await load(ipc);
    const seen: DropMessage[] = [];
    const stop = await native.watchDrops(5_242_880, (m) => seen.push(m));
    expect(ipc.drops.mock.calls[0][1]).toBe(5_242_880);
    handler({ kind: 'over', x: 10, y: 20 });
    handler({ kind: 'over', x: '10', y: 20 });
    handler({ kind: 'leave' });
    handler({ kind: 'dance' });
    handler(null);
    handler({
      kind: 'drop',
      x: 1,
      y: 2,
      files: [
        { name: 'a.png', type: 'image/png', size: 3, data: 'UE5H' },
        { name: 'dir', size: 0, error: 'could not read the file: it is a folder' },
        { name: 7, size: 1 },
        'junk',
      ],
    });
    expect(seen).toEqual([
      { kind: 'over', x: 10, y: 20 },
      { kind: 'leave' },
      {
        kind: 'drop',
        x: 1,
        y: 2,
        files: [
          { name: 'a.png', type: 'image/png', size: 3, data: 'UE5H' },
          { name: 'dir', type: '', size: 0, error: 'could not read the file: it is a folder' },
        ],
      },
    ]);
    stop();
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('ends a watch the shell refused and fails with its reason', async () => {
    const close = vi.fn();
    const ipc = {
      ...fakeIpc(async () => null).ipc,
      drops: vi.fn(() => ({ id: 3, asked: Promise.reject('drops refused: no channel'), close })),
    };
    const native = await load(ipc);
    await expect(native.watchDrops(1, () => undefined)).rejects.toBe('drops refused: no channel');
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('answers the pasted files the shell read, well formed only', async () => {
    const ipc = {
      ...fakeIpc(async () => null).ipc,
      pastedFiles: vi.fn(async (maxBytes: number) => [{ name: 'image.png', type: 'image/png', size: maxBytes > 0 ? 3 : 0, data: 'UE5H' }, {}]),
    };
    const native = await load(ipc);
    await expect(native.pastedFiles(262_144)).resolves.toEqual([
      { name: 'image.png', type: 'image/png', size: 3, data: 'UE5H' },
    ]);
    expect(ipc.pastedFiles).toHaveBeenCalledWith(262_144);
    ipc.pastedFiles.mockResolvedValueOnce('nonsense' as never);
    await expect(native.pastedFiles(1)).resolves.toEqual([]);
  });
});
