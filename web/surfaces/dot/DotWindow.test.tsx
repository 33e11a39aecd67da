import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Approval } from '../../core/types';
import { fakeShell, installShell, type FakeShell } from '../testing/fakeShell';
import { dotClassName, dotGlyph, dotTooltip } from './dotModel';

async function load(shell: FakeShell | null) {
  installShell(shell);
  const { DotWindow } = await import('./DotWindow');
  const { appStore } = await import('../../core/store');
  // The view alone: no backend, no channel.
  appStore.setState({ connected: true, approvals: [], dotStatus: 'IDLE', dotDetail: '' });
  return { DotWindow, appStore };
}

const shell = () => document.querySelector('.dot-shell') as HTMLElement;
const dot = () => document.querySelector('.dot') as HTMLElement;
const glyph = () => document.querySelector('.dot__glyph')?.textContent;
const badges = () => Array.from(document.querySelectorAll('.dot__badge')).map((b) => b.textContent);

function press(from: [number, number], ...moves: [number, number][]) {
  fireEvent.mouseDown(shell(), { screenX: from[0], screenY: from[1], button: 0 });
  const end = moves.pop() ?? from;
  for (const [x, y] of moves) fireEvent.mouseMove(shell(), { screenX: x, screenY: y });
  fireEvent.mouseMove(shell(), { screenX: end[0], screenY: end[1] });
  fireEvent.mouseUp(shell(), { screenX: end[0], screenY: end[1] });
}

beforeEach(() => {
  document.body.className = '';
  vi.stubGlobal('fetch', vi.fn().mockRejectedValue(new Error('no backend in this test')));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete window.__NIMRA_IPC__;
});

describe('dot glyphs, modifiers and tooltip', () => {
  it.each([
    ['IDLE', '●', 'dot', 'Nimra is ready'],
    ['LISTENING', '◉', 'dot dot--listening', 'Nimra is listening'],
    ['THINKING', '◌', 'dot dot--thinking', 'Nimra is thinking'],
    ['EXECUTING', '↻', 'dot dot--executing', 'Nimra is working on your computer'],
    ['APPROVAL_REQUIRED', '!', 'dot dot--approval', 'Nimra needs your approval'],
    ['COMPLETED', '✓', 'dot dot--completed', 'Done'],
    ['ERROR', '×', 'dot dot--error', 'Nimra hit an error'],
    ['KILLED', '×', 'dot dot--killed', 'Stopped'],
    ['SLEEPING', '', 'dot', ''],
    ['constructor', '', 'dot', ''],
  ])('%s', (status, wantGlyph, wantClass, wantTip) => {
    expect(dotGlyph(status)).toBe(wantGlyph);
    expect(dotClassName(status)).toBe(wantClass);
    expect(dotTooltip(status, '')).toBe(wantTip);
  });

  it('adds the detail while working or thinking only', () => {
    expect(dotTooltip('EXECUTING', 'moving 3 files')).toBe('Nimra is working on your computer — moving 3 files');
    expect(dotTooltip('THINKING', 'reading the page')).toBe('Nimra is thinking — reading the page');
    expect(dotTooltip('IDLE', 'moving 3 files')).toBe('Nimra is ready');
  });
});

describe('DotWindow', () => {
  it('shows a finished status for 2600 ms, unless a new status comes first', async () => {
    vi.useFakeTimers();
    const { DotWindow, appStore } = await load(null);
    render(<DotWindow />);
    expect(glyph()).toBe('●');
    act(() => appStore.setState({ dotStatus: 'COMPLETED' }));
    expect(glyph()).toBe('✓');
    expect(dot().className).toBe('dot dot--completed');
    act(() => vi.advanceTimersByTime(2599));
    expect(glyph()).toBe('✓');
    act(() => vi.advanceTimersByTime(1));
    expect(glyph()).toBe('●');
    expect(dot().className).toBe('dot');
    expect(appStore.getState().dotStatus).toBe('COMPLETED');

    act(() => appStore.setState({ dotStatus: 'ERROR' }));
    act(() => vi.advanceTimersByTime(1000));
    act(() => appStore.setState({ dotStatus: 'THINKING' }));
    act(() => vi.advanceTimersByTime(5000));
    expect(glyph()).toBe('◌');
    expect(dot().className).toBe('dot dot--thinking');
  });

  it('puts the tooltip on the shell and names the button with it', async () => {
    const { DotWindow, appStore } = await load(null);
    appStore.setState({ dotStatus: 'EXECUTING', dotDetail: 'tidying Downloads' });
    render(<DotWindow />);
    const tip = 'Nimra is working on your computer — tidying Downloads';
    expect(shell().title).toBe(tip);
    expect(screen.getByRole('button', { name: tip })).toBe(dot());
  });

  it('shows the pending approvals and, apart from them, the offline mark', async () => {
    const { DotWindow, appStore } = await load(null);
    render(<DotWindow />);
    expect(badges()).toEqual([]);
    act(() => appStore.setState({ approvals: [{ id: 'a' }, { id: 'b' }] as Approval[], connected: false }));
    expect(badges()).toEqual(['2', '·']);
    const offline = document.querySelectorAll<HTMLElement>('.dot__badge')[1];
    expect(offline.style.background).toBe('rgb(107, 114, 128)');
    expect(offline.style.bottom).toBe('-4px');
    act(() => appStore.setState({ connected: true }));
    expect(badges()).toEqual(['2']);
  });

  it('makes the page transparent', async () => {
    const { DotWindow } = await load(null);
    render(<DotWindow />);
    expect(document.body.classList.contains('transparent')).toBe(true);
  });
});

describe('DotWindow inside the shell', () => {
  let fake: FakeShell;
  beforeEach(() => {
    fake = fakeShell('dot', { load_dot_position: { x: 1700, y: 900, monitor: 0, scale: 0 } });
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  });

  it('starts the window drag at every press and toggles the panel for a press that stays put', async () => {
    const { DotWindow } = await load(fake);
    render(<DotWindow />);
    const toggles = () => fake.commands().filter((c) => c === 'toggle_panel').length;
    const drags = () => fake.commands().filter((c) => c === 'plugin:window|start_dragging').length;

    press([500, 500], [503, 502]); // 5 px
    expect(drags()).toBe(1);
    expect(toggles()).toBe(1);

    press([500, 500], [503, 503]); // 6 px
    expect(toggles()).toBe(1);

    press([500, 500], [510, 500], [500, 500]); // away and back
    expect(toggles()).toBe(1);
    expect(drags()).toBe(3);

    // No move events at all (the platform moved the window), but the release is far away.
    fireEvent.mouseDown(shell(), { screenX: 500, screenY: 500, button: 0 });
    fireEvent.mouseUp(shell(), { screenX: 540, screenY: 500 });
    expect(toggles()).toBe(1);

    // A release without a press, and a press of another button, do nothing.
    fireEvent.mouseUp(shell(), { screenX: 500, screenY: 500 });
    fireEvent.mouseDown(shell(), { screenX: 500, screenY: 500, button: 2 });
    fireEvent.mouseUp(shell(), { screenX: 500, screenY: 500, button: 2 });
    expect(toggles()).toBe(1);
    expect(drags()).toBe(4);
  });

  it('keeps working when the drag is refused', async () => {
    fake.answers['plugin:window|start_dragging'] = new Error('not allowed');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { DotWindow } = await load(fake);
    render(<DotWindow />);
    press([10, 10]);
    await act(async () => undefined);
    expect(warn).toHaveBeenCalledWith('startDragging unavailable', expect.any(Error));
    expect(fake.commands()).toContain('toggle_panel');
  });

  it('notes the restored position and leaves placing to the shell', async () => {
    const { DotWindow } = await load(fake);
    render(<DotWindow />);
    await act(async () => undefined);
    expect(console.debug).toHaveBeenCalledWith('restored dot position', { x: 1700, y: 900, monitor: 0, scale: 0 });
    expect(fake.commands()).toEqual(['plugin:window|set_outline_parts', 'load_dot_position']);
  });

  it('tells the shell where each badge it shows lies, so that no badge is cut away', async () => {
    // The stylesheet's layout in a 72 x 72 window: the circle 14 px in, a 16 px badge 4 px
    // outside its top right corner; the offline badge as wide, 4 px below its bottom.
    const box = (el: HTMLElement) => {
      if (el.classList.contains('dot')) return { left: 14, top: 14, width: 44, height: 44, parent: null };
      if (!el.classList.contains('dot__badge')) return { left: 0, top: 0, width: 0, height: 0, parent: null };
      const parent = el.parentElement;
      const offline = el.style.bottom === '-4px';
      return { left: 32, top: offline ? 32 : -4, width: el.textContent === '12' ? 22 : 16, height: 16, parent };
    };
    vi.spyOn(HTMLElement.prototype, 'offsetLeft', 'get').mockImplementation(function (this: HTMLElement) {
      return box(this).left;
    });
    vi.spyOn(HTMLElement.prototype, 'offsetTop', 'get').mockImplementation(function (this: HTMLElement) {
      return box(this).top;
    });
    vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockImplementation(function (this: HTMLElement) {
      return box(this).width;
    });
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return box(this).height;
    });
    vi.spyOn(HTMLElement.prototype, 'offsetParent', 'get').mockImplementation(function (this: HTMLElement) {
      return box(this).parent;
    });
    const { DotWindow, appStore } = await load(fake);
    render(<DotWindow />);
    await act(async () => undefined);
    const outlines = () =>
      fake.invoked.filter(([command]) => command === 'plugin:window|set_outline_parts').map(([, args]) => args);
    expect(outlines()).toEqual([{ parts: [] }]);

    const count = { x: 46, y: 10, width: 16, height: 16, radius: 8 };
    const offline = { x: 46, y: 46, width: 16, height: 16, radius: 8 };
    const approvals = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `a${i}` })) as Approval[];
    act(() => appStore.setState({ approvals: approvals(2), connected: false }));
    expect(outlines().at(-1)).toEqual({ parts: [count, offline] });
    act(() => appStore.setState({ approvals: approvals(12) }));
    expect(outlines().at(-1)).toEqual({ parts: [{ ...count, width: 22 }, offline] });
    act(() => appStore.setState({ connected: true }));
    expect(outlines().at(-1)).toEqual({ parts: [{ ...count, width: 22 }] });
    act(() => appStore.setState({ approvals: [] }));
    expect(outlines().at(-1)).toEqual({ parts: [] });
    // Nothing that changes no badge sends it again.
    const sent = outlines().length;
    act(() => appStore.setState({ dotStatus: 'THINKING', approvals: [] }));
    expect(outlines()).toHaveLength(sent);
  });
});
