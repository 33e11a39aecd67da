import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Approval, ChatMessage, Selection } from '../../core/types';
import { fakeShell, installShell, type FakeShell } from '../testing/fakeShell';
import { installFakeMicrophone } from '../testing/fakeMicrophone';
import { panelChip, panelChipTooltip, pushToTalkMessage } from './panelModel';

let now = 5_000_000;
let transcript = 'tidy my desktop';
let spies: Record<string, ReturnType<typeof vi.fn>>;

async function load(shell: FakeShell | null) {
  installShell(shell);
  const { PanelWindow } = await import('./PanelWindow');
  const { appStore } = await import('../../core/store');
  const selection = await import('../../capture/selection');
  spies = {
    send: vi.fn().mockResolvedValue(undefined),
    captureScreen: vi.fn().mockResolvedValue(undefined),
    setCapturing: vi.fn(),
    captureActiveWindow: vi.fn().mockResolvedValue(undefined),
    clearSelection: vi.fn(),
    setShadowMode: vi.fn().mockResolvedValue(undefined),
    kill: vi.fn().mockResolvedValue(undefined),
    finishBrowserSelection: vi.fn(),
  };
  appStore.setState({ ...spies, connected: true, connectionDetail: 'connected' });
  return { PanelWindow, appStore, selection };
}

async function flush() {
  for (let i = 0; i < 6; i++) await act(async () => undefined);
}

const textArea = () => document.querySelector('.composer textarea') as HTMLTextAreaElement;
const primary = () => document.querySelector('.composer button.primary') as HTMLButtonElement;
const type = (text: string) => fireEvent.change(textArea(), { target: { value: text } });
const chip = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

const aSelection: Selection = {
  image: 'UE5H',
  region: { x: 0, y: 0, width: 640, height: 480 },
  application: '',
  windowTitle: 'Report',
  source: 'native',
};

// The first import of the panel transforms it with the store and the shared components, which
// takes seconds on a loaded machine: done once here, with room for it, so that no test's own
// fresh import (after vi.resetModules) bears that cost inside its 5 s.
beforeAll(async () => {
  await import('./PanelWindow');
}, 120_000);

beforeEach(() => {
  now = 5_000_000;
  transcript = 'tidy my desktop';
  vi.spyOn(Date, 'now').mockImplementation(() => now);
  installFakeMicrophone();
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) =>
      String(url).endsWith('/voice/transcribe')
        ? new Response(JSON.stringify({ text: transcript }), { status: 200 })
        : Promise.reject(new Error('no backend in this test')),
    ),
  );
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete window.__NIMRA_IPC__;
});

describe('panel header texts', () => {
  it.each([
    [false, 'EXECUTING', 'moving files', 'lost the socket', 'reconnecting', 'lost the socket'],
    [true, 'EXECUTING', 'moving files', 'connected', 'moving files', 'Nimra is working on your computer — moving files'],
    [true, 'THINKING', 'reading', 'connected', 'reading', 'Nimra is thinking — reading'],
    [true, 'IDLE', 'left over', 'connected', 'Nimra is ready', 'Nimra is ready — left over'],
    [true, 'COMPLETED', '', 'connected', 'Done', 'connected'],
  ])('connected %s, %s, "%s"', (connected, status, detail, connection, text, tooltip) => {
    expect(panelChip(connected, status, detail)).toBe(text);
    expect(panelChipTooltip(connected, status, detail, connection)).toBe(tooltip);
  });

  it('puts what was typed before what was said', () => {
    expect(pushToTalkMessage('  about this  ', 'move it')).toBe('about this move it');
    expect(pushToTalkMessage('   ', 'move it')).toBe('move it');
  });
});

describe('PanelWindow conversation', () => {
  it('invites a first question, then shows the messages with their status, plan and first six sources', async () => {
    const { PanelWindow, appStore } = await load(null);
    render(<PanelWindow />);
    expect(document.querySelector('.panel__body .notice')?.textContent).toBe(
      'Ask a question, hold Ctrl+Shift+Space anywhere and speak, or show Nimra a window (Ctrl+Alt+L). Try “clean my downloads folder” to see the action firewall.',
    );
    const sources = Array.from({ length: 8 }, (_, i) => ({ title: i === 1 ? '' : `Source ${i + 1}`, url: `https://s${i + 1}.example` }));
    const messages: ChatMessage[] = [
      { id: 'u', role: 'user', text: 'what is <b>this</b>?', createdAt: 1 },
      {
        id: 'n',
        role: 'nimra',
        text: 'An answer',
        status: 'COMPLETED',
        createdAt: 2,
        sources,
        plan: {
          steps: [{ id: 's', index: 0, status: 'COMPLETED', risk: 'LOW', action: { description: 'look', tool: 't' }, verdict: '', error: null, verification: null }],
          degraded: false,
          used_model: '',
          model_tier: '',
        },
      },
    ];
    act(() => appStore.setState({ messages, lastError: 'backend unreachable' }));
    const entries = document.querySelectorAll('.message');
    expect(entries[0].className).toBe('message message--user');
    expect(entries[0].querySelector('.message__role')?.textContent).toBe('You');
    expect(entries[0].querySelector('.status')).toBeNull();
    expect(entries[0].textContent).toContain('what is <b>this</b>?');
    expect(entries[1].className).toBe('message');
    expect(entries[1].querySelector('.message__role')?.textContent).toBe('Nimra');
    expect(entries[1].querySelector('.status')?.className).toBe('status status--COMPLETED');
    expect(entries[1].querySelectorAll('.plan__step')).toHaveLength(1);
    expect(Array.from(entries[1].querySelectorAll('.sources span')).map((s) => s.textContent)).toEqual([
      '[1] Source 1',
      '[2] https://s2.example',
      '[3] Source 3',
      '[4] Source 4',
      '[5] Source 5',
      '[6] Source 6',
    ]);
    expect(entries[1].querySelector('.sources a')).toBeNull();
    expect(document.querySelector('.panel__body .notice--danger')?.textContent).toBe('backend unreachable');
    expect(screen.queryByText(/Ask a question/)).toBeNull();
  });

  it('leads with the approvals and the first one’s risk', async () => {
    const { PanelWindow, appStore } = await load(null);
    const approval = (id: string, risk: string): Approval => ({
      id,
      description: `delete ${id}`,
      risk,
      action: 'fs.delete',
      preview: [],
      payload: {},
      status: 'PENDING',
      created_at: '',
      decision_note: '',
    });
    appStore.setState({ approvals: [approval('a', 'HIGH'), approval('b', 'LOW')] });
    render(<PanelWindow />);
    const body = document.querySelector('.panel__body')!;
    expect(body.firstElementChild?.textContent).toBe('Approval requiredHIGH');
    expect(body.firstElementChild?.querySelector('.risk')?.className).toBe('risk risk--HIGH');
    expect(body.querySelectorAll('.approval')).toHaveLength(2);
  });

  it('sends the trimmed text with the shadow and selection options and empties the composer', async () => {
    const { PanelWindow, appStore } = await load(null);
    appStore.setState({ shadowMode: true, selection: aSelection });
    render(<PanelWindow />);
    expect(textArea().placeholder).toBe('Ask about the selected region…');
    type('   ');
    expect(primary().disabled).toBe(true);
    fireEvent.keyDown(textArea(), { key: 'Enter' });
    type('  what is on it  ');
    fireEvent.keyDown(textArea(), { key: 'Enter', shiftKey: true });
    expect(spies.send).not.toHaveBeenCalled();
    fireEvent.keyDown(textArea(), { key: 'Enter' });
    expect(spies.send).toHaveBeenCalledWith('what is on it', { shadow: true, useSelection: true });
    expect(textArea().value).toBe('');

    fireEvent.click(screen.getByLabelText('include selected screen'));
    type('and now?');
    fireEvent.click(primary());
    expect(spies.send).toHaveBeenLastCalledWith('and now?', { shadow: true, useSelection: false });

    act(() => appStore.setState({ selection: null }));
    fireEvent.click(screen.getByLabelText('include selected screen'));
    type('no picture');
    fireEvent.click(primary());
    expect(spies.send).toHaveBeenLastCalledWith('no picture', { shadow: true, useSelection: false });
    expect(textArea().placeholder).toBe('Ask Nimra — or tap the mic and speak…');
  });

  it('scrolls to the end when a message comes or the status changes', async () => {
    const scrollTo = vi.fn();
    HTMLElement.prototype.scrollTo = scrollTo as never;
    const { PanelWindow, appStore } = await load(null);
    render(<PanelWindow />);
    scrollTo.mockClear();
    act(() => appStore.setState({ messages: [{ id: 'a', role: 'user', text: 'hi', createdAt: 1 }] }));
    act(() => appStore.setState({ dotStatus: 'THINKING' }));
    act(() => appStore.setState({ connected: false }));
    expect(scrollTo).toHaveBeenCalledTimes(2);
    expect(scrollTo).toHaveBeenCalledWith({ top: expect.any(Number), behavior: 'smooth' });
    delete (HTMLElement.prototype as { scrollTo?: unknown }).scrollTo;
  });
});

describe('PanelWindow chips', () => {
  it('switch shadow mode, stop the task and clear a selection', async () => {
    const { PanelWindow, appStore } = await load(null);
    render(<PanelWindow />);
    fireEvent.click(chip('Shadow mode: off'));
    expect(spies.setShadowMode).toHaveBeenCalledWith(true);
    act(() => appStore.setState({ shadowMode: true, selection: aSelection }));
    expect(chip('Shadow mode: on').className).toBe('chip chip--warn');
    fireEvent.click(chip('Shadow mode: on'));
    expect(spies.setShadowMode).toHaveBeenLastCalledWith(false);

    expect(chip('Screen selected').className).toBe('chip chip--ok');
    expect((screen.getByAltText('selected region') as HTMLImageElement).src).toBe('data:image/png;base64,UE5H');
    fireEvent.click(chip('clear'));
    expect(spies.clearSelection).toHaveBeenCalled();

    fireEvent.click(chip('STOP'));
    expect(spies.kill).toHaveBeenCalledWith();
    expect(screen.queryByRole('button', { name: 'This window' })).toBeNull();
  });

  it('in a plain browser selects the screen on an in-page overlay', async () => {
    const { PanelWindow, appStore } = await load(null);
    render(<PanelWindow />);
    fireEvent.click(chip('Select screen'));
    expect(spies.setCapturing).toHaveBeenCalledWith(true);
    expect(document.querySelector('.select-overlay')).toBeNull();
    act(() => appStore.setState({ capturing: true }));
    expect(chip('Select screen').disabled).toBe(true);
    expect(document.querySelector('.panel .select-overlay')).not.toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(spies.setCapturing).toHaveBeenLastCalledWith(false);
  });

  it('inside the shell asks the store for a selection or the window in front', async () => {
    const shell = fakeShell('panel');
    const { PanelWindow, appStore } = await load(shell);
    render(<PanelWindow />);
    fireEvent.click(chip('Select screen'));
    expect(spies.captureScreen).toHaveBeenCalled();
    expect(spies.setCapturing).not.toHaveBeenCalled();
    fireEvent.click(chip('This window'));
    expect(spies.captureActiveWindow).toHaveBeenCalled();
    act(() => appStore.setState({ capturing: true }));
    expect(chip('This window').disabled).toBe(true);
  });
});

describe('PanelWindow inside the shell', () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = fakeShell('panel');
  });

  it('opens the dashboard, hides itself and drags by its header only', async () => {
    const { PanelWindow } = await load(shell);
    render(<PanelWindow />);
    await flush();
    shell.invoked.length = 0;
    fireEvent.click(screen.getByTitle('Open the dashboard'));
    fireEvent.click(screen.getByTitle('Hide the panel'));
    fireEvent.mouseDown(screen.getByTitle('Hide the panel'), { button: 0 });
    fireEvent.mouseDown(document.querySelector('.panel__body')!, { button: 0 });
    expect(shell.commands()).toEqual(['open_dashboard', 'hide_panel']);
    expect(shell.invoked[0]).toEqual(['open_dashboard', { route: 'overview' }]);
    fireEvent.mouseDown(document.querySelector('.panel__title')!, { button: 0 });
    expect(shell.commands()).toEqual(['open_dashboard', 'hide_panel', 'plugin:window|start_dragging']);
  });

  it('takes a selection that no request of this page waited for', async () => {
    const { PanelWindow, appStore, selection } = await load(shell);
    render(<PanelWindow />);
    const payload = {
      image: 'UE5H',
      region: { x: 5, y: 6, width: 70, height: 80, monitor: 0 },
      application: '',
      window_title: '',
      error: '',
    };
    // As the app root does with the broadcast: settle, then clear the window's selection.
    await act(async () => {
      selection.resolveSelection(payload);
      appStore.setState({ selection: null });
    });
    expect(appStore.getState().selection).toEqual({
      image: 'UE5H',
      region: { x: 5, y: 6, width: 70, height: 80, monitor: 0 },
      application: '',
      windowTitle: '',
      source: 'native',
    });
    cleanup();
    await act(async () => {
      selection.resolveSelection({ ...payload, image: 'T1RIRVI=' });
      appStore.setState({ selection: null });
    });
    expect(appStore.getState().selection).toBeNull();
  });

  it('push-to-talk sends what was typed and said in one message, and tells the shell it ended', async () => {
    const { PanelWindow, appStore } = await load(shell);
    appStore.setState({ selection: aSelection });
    render(<PanelWindow />);
    await flush();
    type('about the report:');
    act(() => shell.fire('nimra://voice', 'start'));
    await flush();
    expect(document.querySelector('.composer')?.className).toBe('composer composer--listening');
    expect(primary().textContent).toBe('Send');
    expect(primary().title).toBe('Send what you said');
    expect(document.querySelector('.listening__hint')?.textContent).toBe(
      'Let go of Ctrl+Shift+Space (or press it again) to send · Esc to cancel',
    );
    expect(document.querySelectorAll('.wave__bar')).toHaveLength(24);
    expect((document.querySelector('.wave__bar') as HTMLElement).style.height).toBe('8%');
    now += 1500;
    act(() => shell.fire('nimra://voice', 'stop'));
    await flush();
    expect(spies.send).toHaveBeenCalledTimes(1);
    expect(spies.send).toHaveBeenCalledWith('about the report: tidy my desktop', { shadow: false, useSelection: true });
    expect(textArea().value).toBe('');
    expect(shell.commands().filter((c) => c === 'voice_done')).toHaveLength(1);
  });

  it('a mic-chip recording lands in the composer to be checked', async () => {
    const { PanelWindow } = await load(shell);
    render(<PanelWindow />);
    await flush();
    type('first');
    fireEvent.click(screen.getByTitle('Speak — audio is transcribed locally by Whisper'));
    await flush();
    expect(primary().textContent).toBe('Transcribe');
    expect(primary().title).toBe('Write it into the box');
    expect(document.querySelector('.listening__hint')?.textContent).toBe(
      'Say it all, then Transcribe — it lands in the box to check · Esc to cancel',
    );
    now += 1500;
    fireEvent.click(primary());
    await flush();
    expect(spies.send).not.toHaveBeenCalled();
    expect(textArea().value).toBe('first tidy my desktop');
    expect(primary().title).toBe('Send (Enter)');
  });

  it('push-to-talk started from the mic chip goes on armed', async () => {
    const { PanelWindow } = await load(shell);
    render(<PanelWindow />);
    await flush();
    fireEvent.click(screen.getByTitle('Speak — audio is transcribed locally by Whisper'));
    await flush();
    act(() => shell.fire('nimra://voice', 'start'));
    await flush();
    expect(primary().textContent).toBe('Send');
    now += 1000;
    act(() => shell.fire('nimra://voice', 'stop'));
    await flush();
    expect(spies.send).toHaveBeenCalledWith('tidy my desktop', { shadow: false, useSelection: false });
  });

  it('never sends speech discarded while it was written down, even when push-to-talk starts again first', async () => {
    const answers: Array<(text: string) => void> = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(
        (url: string) =>
          String(url).endsWith('/voice/transcribe')
            ? new Promise<Response>((r) => answers.push((text) => r(new Response(JSON.stringify({ text }), { status: 200 }))))
            : Promise.reject(new Error('no backend in this test')),
      ),
    );
    const { PanelWindow } = await load(shell);
    render(<PanelWindow />);
    await flush();
    act(() => shell.fire('nimra://voice', 'start'));
    await flush();
    now += 1500;
    act(() => shell.fire('nimra://voice', 'stop'));
    await flush();
    expect(document.querySelector('.listening__label')?.textContent).toBe('Writing it down…');
    fireEvent.click(screen.getByLabelText('Discard recording'));
    await flush();
    expect(shell.commands().filter((c) => c === 'voice_done')).toHaveLength(1);
    act(() => shell.fire('nimra://voice', 'start')); // the hotkey again, before the backend answered
    await flush();
    await act(async () => answers[0]('the discarded words'));
    await flush();
    expect(spies.send).not.toHaveBeenCalled();
    now += 1500;
    act(() => shell.fire('nimra://voice', 'stop'));
    await flush();
    await act(async () => answers[1]('the words that count'));
    await flush();
    expect(spies.send.mock.calls).toEqual([['the words that count', { shadow: false, useSelection: false }]]);
    expect(shell.commands().filter((c) => c === 'voice_done')).toHaveLength(2);
  });

  it('says that this system cannot record, ends push-to-talk once and stays usable', async () => {
    vi.stubGlobal(
      'MediaRecorder',
      class {
        constructor() {
          throw new DOMException('The MediaRecorder is unsupported on this platform', 'NotSupportedError');
        }
      },
    );
    const { PanelWindow } = await load(shell);
    render(<PanelWindow />);
    await flush();
    act(() => shell.fire('nimra://voice', 'start'));
    await flush();
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe('mic');
    expect(alert.title).toMatch(/^This system cannot record audio/);
    expect(shell.commands().filter((c) => c === 'voice_done')).toHaveLength(1);
    expect(document.querySelector('.composer')?.className).toBe('composer');
    type('typed instead');
    fireEvent.keyDown(textArea(), { key: 'Enter' });
    expect(spies.send).toHaveBeenCalledWith('typed instead', { shadow: false, useSelection: false });
  });

  it('a too-short press sends nothing and ends once', async () => {
    const { PanelWindow } = await load(shell);
    render(<PanelWindow />);
    await flush();
    act(() => shell.fire('nimra://voice', 'start'));
    now += 100;
    act(() => shell.fire('nimra://voice', 'stop'));
    await flush();
    now += 300;
    await flush();
    expect(spies.send).not.toHaveBeenCalled();
    expect(shell.commands().filter((c) => c === 'voice_done')).toHaveLength(1);
    expect(vi.mocked(fetch)).not.toHaveBeenCalled();
    expect(textArea()).not.toBeNull();
  });

  it('Escape discards an armed recording, and the shell hears it ended', async () => {
    const { PanelWindow } = await load(shell);
    render(<PanelWindow />);
    await flush();
    act(() => shell.fire('nimra://voice', 'start'));
    await flush();
    now += 2000;
    const escape = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
    act(() => {
      window.dispatchEvent(escape);
    });
    await flush();
    expect(escape.defaultPrevented).toBe(true);
    expect(spies.send).not.toHaveBeenCalled();
    expect(vi.mocked(fetch)).not.toHaveBeenCalled();
    expect(shell.commands().filter((c) => c === 'voice_done')).toHaveLength(1);
    // Disarmed: a later mic-chip recording goes to the composer.
    fireEvent.click(screen.getByTitle('Speak — audio is transcribed locally by Whisper'));
    await flush();
    expect(primary().textContent).toBe('Transcribe');
  });

  it('starts an armed recording at once when the hotkey is already held as the page loads', async () => {
    shell.answers.voice_state = true;
    const { PanelWindow } = await load(shell);
    render(<PanelWindow />);
    await flush();
    expect(shell.commands()).toContain('voice_state');
    expect(primary().title).toBe('Send what you said');
    now += 900;
    act(() => shell.fire('nimra://voice', 'stop'));
    await flush();
    expect(spies.send).toHaveBeenCalledWith('tidy my desktop', { shadow: false, useSelection: false });
  });

  it('without a microphone stays armed until the shell says stop, then ends', async () => {
    vi.stubGlobal('navigator', { mediaDevices: {} });
    const { PanelWindow } = await load(shell);
    render(<PanelWindow />);
    await flush();
    act(() => shell.fire('nimra://voice', 'start'));
    await flush();
    expect(screen.getByRole('alert').title).toBe(
      'This environment has no microphone access. Use the desktop app or a secure browser context.',
    );
    expect(shell.commands()).not.toContain('voice_done');
    act(() => shell.fire('nimra://voice', 'stop'));
    await flush();
    expect(shell.commands().filter((c) => c === 'voice_done')).toHaveLength(1);
  });

  it('ends its voice subscription when it goes', async () => {
    const { PanelWindow } = await load(shell);
    const view = render(<PanelWindow />);
    await flush();
    expect(shell.listening('nimra://voice')).toBe(true);
    view.unmount();
    await flush();
    expect(shell.listening('nimra://voice')).toBe(false);
  });
});
