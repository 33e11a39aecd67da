import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../core/api';
import { appStore } from '../../core/store';
import type { ActivityRecord } from '../kit';
import { cards, deferred, flush, texts } from '../testing/helpers';
import { ActivityView, recordedFailures } from './ActivityView';

const initial = appStore.getState();
let records: ActivityRecord[];
let lines: string[];
let activity: ReturnType<typeof vi.spyOn>;
let trace: ReturnType<typeof vi.spyOn>;

const rec = (i: number, type: string, message = `m${i}`): ActivityRecord => ({ id: `r${i}`, timestamp: '2025-01-01T10:00:00Z', event_type: type, message });

beforeEach(() => {
  vi.useFakeTimers();
  records = [];
  lines = [];
  activity = vi.spyOn(api, 'activity').mockImplementation(async () => records);
  trace = vi.spyOn(api, 'trace').mockImplementation(async () => ({ lines }));
});
afterEach(() => {
  vi.useRealTimers();
  act(() => appStore.setState(initial, true));
});

/** One polling period: 4 s. */
async function tick() {
  await act(async () => {
    vi.advanceTimersByTime(4000);
  });
  await flush();
}

describe('recordedFailures', () => {
  it('counts records of any type whose message speaks of a failure, in any case', () => {
    expect(
      recordedFailures([
        rec(1, 'dot_status', 'Blocked by policy'),
        rec(2, 'tool_completed', 'ERROR: disk full'),
        rec(3, 'completed', 'the request was REFUSED'),
        rec(4, 'failed', 'it failed'),
        rec(5, 'completed', 'all good'),
        rec(6, 'completed', ''),
      ]),
    ).toBe(4);
  });
});

describe('ActivityView', () => {
  it('shows the last 80 of the persisted records and counts them', async () => {
    records = Array.from({ length: 200 }, (_, i) => rec(i, i % 4 === 0 ? 'notification' : 'tool_completed', i === 1 ? 'Blocked' : `m${i}`));
    render(<ActivityView />);
    await flush();
    expect(activity).toHaveBeenCalledWith(200);
    expect(cards()).toEqual([
      ['Persisted events', '200'],
      ['Live this session', '0'],
      ['Recorded failures', '1'],
      ['View', 'Timeline'],
    ]);
    expect(texts('.card .subtle')).toEqual(['last 200', 'readable log']);
    expect(texts('.skills__count')).toEqual(['showing 80 of 200']);
    const timelines = document.querySelectorAll('.timeline, .notice');
    expect(timelines[0].querySelectorAll('.timeline__row').length).toBe(80);
    const qualifying = records.filter((r) => r.event_type !== 'notification');
    expect(timelines[0].querySelector('.timeline__row:last-child > span:last-child')?.textContent).toBe(`tool_completed — ${qualifying[149].message}`);
    expect(timelines[0].querySelector('.timeline__row > span:last-child')?.textContent).toBe(`tool_completed — ${qualifying[70].message}`);
    // no live events: the live timeline shows the empty notice
    expect(timelines[1].textContent).toBe('No activity yet. Ask Nimra to do something and it will show up here.');
    expect(texts('h2')).toEqual(['Persisted', 'Live (this session)']);
  });

  it('shows the 40 newest live events of timeline types, newest first, and counts them all', async () => {
    const ev = (sequence: number, type: string) => ({ type, task_id: '', message: `e${sequence}`, data: {}, timestamp: '2025-01-01T10:00:00Z', sequence });
    // 90 live events, 60 of them of timeline types
    act(() => appStore.setState({ events: Array.from({ length: 90 }, (_, i) => ev(i + 1, i % 3 === 0 ? 'dot_status' : 'tool_completed')) }));
    render(<ActivityView />);
    await flush();
    expect(cards()[1]).toEqual(['Live this session', '90']);
    const live = document.querySelectorAll('.timeline, .notice')[1];
    const rows = [...live.querySelectorAll('.timeline__row > span:last-child')].map((e) => e.textContent);
    const newest = Array.from({ length: 90 }, (_, i) => i + 1)
      .filter((n) => (n - 1) % 3 !== 0)
      .reverse()
      .slice(0, 40);
    expect(rows).toEqual(newest.map((n) => `tool_completed — e${n}`));
  });

  it('refreshes every 4 s; the trace comes first one tick after switching to it', async () => {
    render(<ActivityView />);
    await flush();
    expect(activity).toHaveBeenCalledTimes(1);
    await act(async () => {
      vi.advanceTimersByTime(3999);
    });
    expect(activity).toHaveBeenCalledTimes(1);
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    await flush();
    expect(activity).toHaveBeenCalledTimes(2);
    expect(trace).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole('button', { name: 'Debug trace' }));
    await flush();
    expect(activity).toHaveBeenCalledTimes(3);
    expect(texts('pre.mono')).toEqual(['waiting for events…']);
    expect(texts('.skills__count')).toEqual(['0 lines']);
    expect(cards()[3]).toEqual(['View', 'Debug']);
    lines = ['a line', 'another line'];
    await tick();
    expect(trace).toHaveBeenCalledTimes(1);
    expect(texts('pre.mono')).toEqual(['a line\nanother line']);
    expect(texts('.skills__count')).toEqual(['2 lines']);

    // back to the timeline: the trace stops; the lines stay for a later visit
    fireEvent.click(screen.getByRole('button', { name: 'Timeline' }));
    await tick();
    await tick();
    expect(trace).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Debug trace' }));
    expect(texts('pre.mono')).toEqual(['a line\nanother line']);
  });

  it('keeps what it has when a refresh fails, and stops polling at unmount', async () => {
    records = [rec(1, 'completed')];
    const { unmount } = render(<ActivityView />);
    await flush();
    activity.mockRejectedValueOnce(new Error('offline'));
    await tick();
    expect(cards()[0]).toEqual(['Persisted events', '1']);
    unmount();
    const calls = activity.mock.calls.length;
    await tick();
    expect(activity.mock.calls.length).toBe(calls);
  });
});

describe('ActivityView with a backend slower than its poll', () => {
  it('shows each persisted list and trace that is newer than the one shown', async () => {
    const answers = [0, 1, 2, 3].map(() => deferred<ActivityRecord[]>());
    let calls = 0;
    activity.mockImplementation(() => answers[calls++].promise);
    const traces = [deferred<{ lines: string[] }>(), deferred<{ lines: string[] }>()];
    let traceCalls = 0;
    trace.mockImplementation(() => traces[traceCalls++].promise);
    render(<ActivityView />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Debug trace' })); // records request 2
    await flush();
    await tick(); // records 3 and trace 1
    await tick(); // records 4 (left unanswered) and trace 2
    answers[0].resolve([rec(1, 'completed', 'first')]);
    await flush();
    expect(cards()[0]).toEqual(['Persisted events', '1']);
    answers[2].resolve([rec(1, 'completed'), rec(2, 'completed'), rec(3, 'failed')]);
    await flush();
    expect(cards()[0]).toEqual(['Persisted events', '3']);
    answers[1].resolve([rec(1, 'completed'), rec(2, 'completed')]); // older than the one shown
    await flush();
    expect(cards()[0]).toEqual(['Persisted events', '3']);
    traces[0].resolve({ lines: ['one'] });
    await flush();
    expect(document.querySelector('pre.mono')?.textContent).toBe('one');
    traces[1].resolve({ lines: ['one', 'two'] });
    await flush();
    expect(document.querySelector('pre.mono')?.textContent).toBe('one\ntwo');
  });
});
