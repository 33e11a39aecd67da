import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore } from '../../core/store';
import type { BackendEvent, DashboardSummary } from '../../core/types';
import { cards, texts } from '../testing/helpers';
import { OverviewView } from './OverviewView';

const initial = appStore.getState();
let refresh: ReturnType<typeof vi.fn<() => Promise<void>>>;

beforeEach(() => {
  refresh = vi.fn<() => Promise<void>>().mockResolvedValue(undefined);
  appStore.setState({ refreshDashboard: refresh });
});
afterEach(() => {
  act(() => appStore.setState(initial, true));
  vi.useRealTimers();
});

const summary = (over: Record<string, unknown>) => ({ providers: {}, ...over }) as DashboardSummary;

describe('OverviewView', () => {
  it('shows zeros and no lists before the first summary, and polls every 5 s while mounted', () => {
    vi.useFakeTimers();
    const { unmount, container } = render(<OverviewView />);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(cards()).toEqual([
      ['Tasks today', '0'],
      ['Automations', '0'],
      ['Approvals', '0'],
      ['Memories', '0'],
    ]);
    expect(texts('.card .subtle')).toEqual(['0 open · 0 completed', '0 total', 'nothing waiting']);
    expect(container.querySelector('.chip-row')?.children.length).toBe(0);
    expect(texts('h2')).toEqual(['Providers', 'Recent activity']);
    act(() => vi.advanceTimersByTime(4999));
    expect(refresh).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(1));
    expect(refresh).toHaveBeenCalledTimes(2);
    act(() => vi.advanceTimersByTime(10000));
    expect(refresh).toHaveBeenCalledTimes(4);
    unmount();
    act(() => vi.advanceTimersByTime(15000));
    expect(refresh).toHaveBeenCalledTimes(4);
  });

  it('reads the summary into the cards, provider chips and the in-progress list', () => {
    act(() =>
      appStore.setState({
        dashboard: summary({
          tasks: {
            total: 9,
            by_status: { PENDING: 1, IN_PROGRESS: 2, COMPLETED: 4, FAILED: 2 },
            in_progress: [
              { id: 't1', title: 'Starting', progress: 0 },
              { id: 't2', title: 'Done soon', progress: 100 },
            ],
          },
          automations: { active: 2, total: 5 },
          approvals: { pending: 1 },
          memory: { total: 12, store: 'mongodb' },
          providers: { model: 'connected', search: 'available (quota)', speech: 'Connected', vision: 'missing key' },
        }),
      }),
    );
    render(<OverviewView />);
    expect(cards()).toEqual([
      ['Tasks today', '9'],
      ['Automations', '2'],
      ['Approvals', '1'],
      ['Memories', '12'],
    ]);
    expect(texts('.card .subtle')).toEqual(['3 open · 4 completed', '5 total', 'waiting on you', 'mongodb']);
    const approvals = document.querySelectorAll('.card__value')[2] as HTMLElement;
    expect(approvals.style.color).toBe('var(--warn)');
    // plain, case-sensitive substring test
    expect([...document.querySelectorAll('.chip-row .chip')].map((c) => [c.textContent, c.className])).toEqual([
      ['model: connected', 'chip chip--ok'],
      ['search: available (quota)', 'chip chip--ok'],
      ['speech: Connected', 'chip chip--warn'],
      ['vision: missing key', 'chip chip--warn'],
    ]);
    const records = [...document.querySelectorAll('.record-list .record')];
    expect(records.map((r) => [r.querySelector('.record__title')?.textContent, r.querySelector('.record__meta')?.textContent])).toEqual([
      ['Starting', 't1'],
      ['Done soon', 't2'],
    ]);
    expect(records.map((r) => [r.querySelector('.chip')?.textContent, r.querySelector('.chip')?.className])).toEqual([
      ['0%', 'chip chip--warn'],
      ['100%', 'chip chip--ok'],
    ]);
    expect(records.map((r) => (r.querySelector('.progress .progress__bar') as HTMLElement).style.width)).toEqual(['5%', '100%']);
  });

  it('shows the twelve newest live events of timeline types, and the notice for dot_status only', () => {
    const ev = (sequence: number, type: string): BackendEvent => ({
      type,
      task_id: '',
      message: `m${sequence}`,
      data: {},
      timestamp: '2025-01-01T10:00:00Z',
      sequence,
    });
    act(() => appStore.setState({ events: [1, 2, 3].map((n) => ev(n, 'dot_status')) }));
    const { container } = render(<OverviewView />);
    expect(container.querySelector('.timeline')).toBeNull();
    expect(texts('.notice')).toEqual(['No activity yet. Ask Nimra to do something and it will show up here.']);
    // 40 events, 20 of them of timeline types: more than the twelve that are shown
    act(() => appStore.setState({ events: Array.from({ length: 40 }, (_, i) => ev(i + 1, i % 2 ? 'completed' : 'dot_status')) }));
    const rows = texts('.timeline__row > span:last-child');
    expect(rows).toEqual([40, 38, 36, 34, 32, 30, 28, 26, 24, 22, 20, 18].map((n) => `completed — m${n}`));
  });

  it('reads damaged in-progress entries as empty ones instead of failing or showing [object Object]', () => {
    act(() =>
      appStore.setState({
        dashboard: summary({
          tasks: { in_progress: [null, { id: 't2', title: { text: 'x' }, progress: '50' }, { id: 't3', title: 'Whole', progress: 40 }] },
        }),
      }),
    );
    render(<OverviewView />);
    const records = [...document.querySelectorAll('.record-list .record')];
    expect(records.map((r) => [r.querySelector('.record__title')?.textContent, r.querySelector('.record__meta')?.textContent, r.querySelector('.chip')?.textContent])).toEqual([
      ['', undefined, '0%'], // no meta line for an empty id
      ['', 't2', '0%'],
      ['Whole', 't3', '40%'],
    ]);
    expect(document.body.textContent).not.toContain('[object Object]');
  });

  it.each([
    ['connected', 'chip chip--ok'],
    ['disconnected', 'chip chip--warn'],
    ['unavailable', 'chip chip--warn'],
    ['not connected', 'chip chip--warn'],
  ])('shows provider state %s as Settings reads it: %s', (state, className) => {
    act(() => appStore.setState({ dashboard: summary({ providers: { model: state } }) }));
    render(<OverviewView />);
    expect(document.querySelector('.chip-row .chip')?.className).toBe(className);
  });
});
