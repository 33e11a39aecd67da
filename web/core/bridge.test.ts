import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import type { NativeIpc } from './native';

type BridgeModule = typeof import('./bridge');

type Fn = (...args: never[]) => unknown;
interface FakeIpc {
  label: string;
  invoke: Mock<(command: string, args?: unknown) => Promise<unknown>>;
  listen: Mock<(event: string, handler: (payload: unknown) => void) => Promise<number>>;
  unlisten: Mock<(event: string, id: number) => Promise<void>>;
  channel: Mock<Fn>;
}

/** A shell page script that answers from a table; a missing command rejects like the shell. */
function fakeIpc(answers: Record<string, unknown | ((args: unknown) => unknown)>, label = 'chat'): FakeIpc {
  return {
    label,
    invoke: vi.fn(async (command: string, args?: unknown) => {
      if (!(command in answers)) throw `Command ${command} not found`;
      const answer = answers[command];
      if (answer instanceof Error) throw answer.message;
      return typeof answer === 'function' ? (answer as (a: unknown) => unknown)(args) : answer;
    }),
    channel: vi.fn(() => ({ id: 1, close: () => undefined })),
    listen: vi.fn<(event: string, handler: (payload: unknown) => void) => Promise<number>>(async () => 7),
    unlisten: vi.fn<(event: string, id: number) => Promise<void>>(async () => undefined),
  };
}

async function loadNative(ipc: FakeIpc): Promise<BridgeModule> {
  window.__NIMRA_IPC__ = ipc as unknown as NativeIpc;
  vi.resetModules();
  return import('./bridge');
}

async function loadPlain(): Promise<BridgeModule> {
  delete window.__NIMRA_IPC__;
  vi.resetModules();
  return import('./bridge');
}

beforeEach(() => {
  localStorage.clear();
});
afterEach(() => {
  delete window.__NIMRA_IPC__;
  vi.unstubAllGlobals();
});

describe('plain browser', () => {
  it('answers fixed fallbacks and keeps the dot switch and position in storage', async () => {
    const { shellBridge, isNative, invokeSafe } = await loadPlain();
    expect(isNative).toBe(false);
    expect(shellBridge.label()).toBe('dashboard');
    expect(await invokeSafe('open_chat')).toBeNull();
    expect(await shellBridge.dotEnabled()).toBe(false);
    expect(await shellBridge.setDotEnabled(true)).toBe(true);
    expect(localStorage.getItem('nimra.alwaysOn')).toBe('true');
    expect(await shellBridge.dotEnabled()).toBe(true);
    expect(await shellBridge.setDotEnabled(false)).toBe(false);
    expect(localStorage.getItem('nimra.alwaysOn')).toBe('false');
    expect(await shellBridge.loadDotPosition()).toBeNull();
    await shellBridge.saveDotPosition({ x: 5, y: -3, monitor: 1, scale: 1.5 });
    expect(await shellBridge.loadDotPosition()).toEqual({ x: 5, y: -3, monitor: 1, scale: 1.5 });
    expect(await shellBridge.monitors()).toEqual([]);
    expect(await shellBridge.captureRegion({ x: 0, y: 0, width: 8, height: 8 })).toBeNull();
    expect(await shellBridge.captureActiveWindow()).toBeNull();
    expect(await shellBridge.nimraFocused()).toBe(false);
    expect(await shellBridge.voiceListening()).toBe(false);
    expect(await shellBridge.autostartEnabled()).toBe(false);
    expect(await shellBridge.setAutostart(true)).toBe(true);
    expect(await shellBridge.onHotkey(() => undefined)).toBeNull();
    await expect(shellBridge.startDragging()).resolves.toBeUndefined();
  });

  it.each([
    ['granted', 1],
    ['default', 0],
    ['denied', 0],
  ])('notify with permission %s shows %i notifications and never asks', async (permission, shown) => {
    const made: [string, NotificationOptions | undefined][] = [];
    const requestPermission = vi.fn();
    class FakeNotification {
      static permission = permission;
      static requestPermission = requestPermission;
      constructor(title: string, options?: NotificationOptions) {
        made.push([title, options]);
      }
    }
    vi.stubGlobal('Notification', FakeNotification);
    const { shellBridge } = await loadPlain();
    await shellBridge.notify('Nimra finished', 'Done it');
    expect(made).toHaveLength(shown);
    if (shown) expect(made[0]).toEqual(['Nimra finished', { body: 'Done it' }]);
    expect(requestPermission).not.toHaveBeenCalled();
  });
});

describe('inside the shell', () => {
  // [method call, command, arguments]
  const commands: [string, (b: BridgeModule['shellBridge']) => Promise<unknown>, string, unknown][] = [
    ['openChat', (b) => b.openChat(), 'open_chat', undefined],
    ['openPanel', (b) => b.openPanel(), 'open_panel', undefined],
    ['togglePanel', (b) => b.togglePanel(), 'toggle_panel', undefined],
    ['hidePanel', (b) => b.hidePanel(), 'hide_panel', undefined],
    ['openDashboard', (b) => b.openDashboard(), 'open_dashboard', { route: 'overview' }],
    ['openDashboard(tasks)', (b) => b.openDashboard('tasks'), 'open_dashboard', { route: 'tasks' }],
    ['dotEnabled', (b) => b.dotEnabled(), 'dot_enabled', undefined],
    ['nimraFocused', (b) => b.nimraFocused(), 'nimra_focused', undefined],
    ['quit', (b) => b.quit(), 'quit_nimra', undefined],
    ['notify', (b) => b.notify('T', 'B'), 'notify_user', { title: 'T', body: 'B' }],
    ['loadDotPosition', (b) => b.loadDotPosition(), 'load_dot_position', undefined],
    ['saveDotPosition', (b) => b.saveDotPosition({ x: 1, y: 2 }), 'save_dot_position', { position: { x: 1, y: 2 } }],
    ['monitors', (b) => b.monitors(), 'list_monitors', undefined],
    ['captureRegion', (b) => b.captureRegion({ x: 1, y: 2, width: 30, height: 40 }), 'capture_region', { region: { x: 1, y: 2, width: 30, height: 40 } }],
    ['openOverlay', (b) => b.openOverlay(), 'open_overlay', undefined],
    ['closeOverlay', (b) => b.closeOverlay(), 'close_overlay', undefined],
    [
      'finishSelection',
      (b) => b.finishSelection({ image: 'AA', region: { x: 0, y: 0, width: 9, height: 9 }, application: '', window_title: '', error: '' }),
      'finish_selection',
      { payload: { image: 'AA', region: { x: 0, y: 0, width: 9, height: 9 }, application: '', window_title: '', error: '' } },
    ],
    ['cancelSelection', (b) => b.cancelSelection(), 'cancel_selection', undefined],
    ['captureActiveWindow', (b) => b.captureActiveWindow(), 'capture_active_window', undefined],
    ['voiceListening', (b) => b.voiceListening(), 'voice_state', undefined],
    ['voiceDone', (b) => b.voiceDone(), 'voice_done', undefined],
    ['autostartEnabled', (b) => b.autostartEnabled(), 'autostart_enabled', undefined],
    ['setAutostart', (b) => b.setAutostart(true), 'set_autostart', { enabled: true }],
    ['setDotEnabled', (b) => b.setDotEnabled(false), 'set_dot_enabled', { enabled: false }],
  ];

  it.each(commands)('%s invokes its command', async (_name, call, command, args) => {
    const ipc = fakeIpc({ [command]: null });
    const { shellBridge } = await loadNative(ipc);
    await call(shellBridge);
    expect(ipc.invoke).toHaveBeenCalledTimes(command === 'set_dot_enabled' || command === 'set_autostart' ? 2 : 1);
    expect(ipc.invoke.mock.calls[0]).toEqual([command, args]);
  });

  it('reads the label from the shell', async () => {
    const { shellBridge, isNative } = await loadNative(fakeIpc({}, 'panel'));
    expect(isNative).toBe(true);
    expect(shellBridge.label()).toBe('panel');
  });

  it('answers what the shell answers', async () => {
    const payload = { image: 'AA', region: { x: 0, y: 0, width: 1, height: 1 }, application: 'xterm', window_title: 't', error: '' };
    const { shellBridge } = await loadNative(
      fakeIpc({
        dot_enabled: true,
        capture_region: { image: 'iVBOR', width: 30, height: 40 },
        capture_active_window: payload,
        list_monitors: [{ index: 0, name: 'A', x: 0, y: 0, width: 10, height: 10, primary: true }],
        set_dot_enabled: (args: unknown) => (args as { enabled: boolean }).enabled,
        set_autostart: false,
        load_dot_position: { x: 3, y: 4, monitor: 0, scale: 1 },
      }),
    );
    expect(await shellBridge.dotEnabled()).toBe(true);
    expect(await shellBridge.captureRegion({ x: 0, y: 0, width: 30, height: 40 })).toBe('iVBOR');
    expect(await shellBridge.captureActiveWindow()).toEqual(payload);
    expect(await shellBridge.monitors()).toHaveLength(1);
    expect(await shellBridge.setDotEnabled(true)).toBe(true);
    expect(await shellBridge.setAutostart(true)).toBe(false);
    expect(await shellBridge.loadDotPosition()).toEqual({ x: 3, y: 4, monitor: 0, scale: 1 });
  });

  it('logs a failing command and answers its fallback', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { shellBridge } = await loadNative(fakeIpc({ dot_enabled: new Error('could not read the state') }));
    expect(await shellBridge.dotEnabled()).toBe(false);
    expect(await shellBridge.monitors()).toEqual([]);
    expect(await shellBridge.captureRegion({ x: 0, y: 0, width: 1, height: 1 })).toBeNull();
    expect(warn).toHaveBeenCalledWith('native command dot_enabled failed', 'could not read the state');
    expect(warn).toHaveBeenCalledWith('native command list_monitors failed', 'Command list_monitors not found');
  });

  // A switch must not show a change that did not happen.
  it.each([
    ['setDotEnabled', 'set_dot_enabled', 'dot_enabled'],
    ['setAutostart', 'set_autostart', 'autostart_enabled'],
  ] as const)('%s answers the state read back when the change fails', async (method, command, query) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    for (const current of [false, true]) {
      const ipc = fakeIpc({ [command]: new Error('could not write the state file: disk full'), [query]: current });
      const { shellBridge } = await loadNative(ipc);
      expect(await shellBridge[method](!current)).toBe(current);
      expect(ipc.invoke.mock.calls.map((c) => c[0])).toEqual([command, query]);
    }
  });

  it('subscribes to each event and ends the subscription through the answered function', async () => {
    const ipc = fakeIpc({});
    const { shellBridge } = await loadNative(ipc);
    const cases = [
      [shellBridge.onDotEnabled, 'nimra://dot-enabled'],
      [shellBridge.onSelection, 'nimra://selection'],
      [shellBridge.onLook, 'nimra://look'],
      [shellBridge.onVoice, 'nimra://voice'],
      [shellBridge.onHotkey, 'nimra://hotkey'],
    ] as const;
    for (const [subscribe, name] of cases) {
      const seen: unknown[] = [];
      const stop = await (subscribe as (h: (p: unknown) => void) => Promise<(() => void) | null>)((p) => seen.push(p));
      const [event, handler] = ipc.listen.mock.calls.at(-1) as [string, (p: unknown) => void];
      expect(event).toBe(name);
      handler('kill');
      expect(seen).toEqual(['kill']);
      stop?.();
      expect(ipc.unlisten).toHaveBeenLastCalledWith(name, 7);
    }
  });

  it('logs a failed subscription and answers null', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const ipc = fakeIpc({});
    ipc.listen.mockRejectedValue('plugin:event|listen not allowed');
    const { shellBridge } = await loadNative(ipc);
    expect(await shellBridge.onHotkey(() => undefined)).toBeNull();
    expect(warn).toHaveBeenCalledWith('could not subscribe to hotkeys', 'plugin:event|listen not allowed');
  });

  it('drags through the framework command and only warns when it fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const ipc = fakeIpc({ 'plugin:window|start_dragging': new Error('no pointer grab') });
    const { shellBridge } = await loadNative(ipc);
    await expect(shellBridge.startDragging()).resolves.toBeUndefined();
    expect(ipc.invoke.mock.calls[0][0]).toBe('plugin:window|start_dragging');
    expect(warn).toHaveBeenCalledWith('startDragging unavailable', 'no pointer grab');
  });

  it('ends a drop watch asked for even when the page lets go before the shell took it', async () => {
    let take: (value: unknown) => void = () => undefined;
    const close = vi.fn();
    const ipc = {
      ...fakeIpc({}),
      drops: vi.fn(() => ({ id: 5, asked: new Promise((resolve) => (take = resolve)), close })),
    };
    const { shellBridge } = await loadNative(ipc);
    const stop = shellBridge.watchDrops(10, () => undefined);
    stop();
    expect(close).not.toHaveBeenCalled();
    take(null);
    await vi.waitFor(() => expect(close).toHaveBeenCalledTimes(1));
  });

  it('answers no pasted files when the shell fails, and none in a plain browser', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const ipc = { ...fakeIpc({}), pastedFiles: vi.fn(async () => Promise.reject('the page is gone')) };
    const native = await loadNative(ipc);
    await expect(native.shellBridge.pastedFiles(10)).resolves.toEqual([]);
    expect(warn).toHaveBeenCalledWith('pasted files unavailable', 'the page is gone');
    const plain = await loadPlain();
    await expect(plain.shellBridge.pastedFiles(10)).resolves.toEqual([]);
    const handler = vi.fn();
    plain.shellBridge.watchDrops(10, handler)();
    expect(handler).not.toHaveBeenCalled();
  });
});
