import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { progressStore } from '../../core/progress';
import type { BackendEvent } from '../../core/types';
import { ActivityTimeline, emptyTimelineText, timelineEventTypes, type ActivityRecord } from './ActivityTimeline';
import { FilterToolbar } from './FilterToolbar';
import { LevelCard, levelFigures, streakLength } from './LevelCard';
import { RecordCard } from './RecordCard';
import { StatCards } from './StatCards';

const types = [...timelineEventTypes];

function event(sequence: number, type: string, message = `event ${sequence}`): BackendEvent {
  return { type, task_id: '', message, data: {}, timestamp: new Date(Date.UTC(2025, 0, 1, 9, 0, sequence)).toISOString(), sequence };
}

function rec(i: number, type: string, message = `record ${i}`): ActivityRecord {
  return { id: `r${i}`, timestamp: '2025-01-01T09:00:00Z', event_type: type, message };
}

const rowTexts = (container: HTMLElement) => [...container.querySelectorAll('.timeline__row > span:last-child')].map((e) => e.textContent);

describe('ActivityTimeline', () => {
  it('shows the notice for an empty record list even when live events exist', () => {
    const { container } = render(<ActivityTimeline records={[]} events={[event(1, 'completed')]} />);
    expect(container.querySelector('.notice')?.textContent).toBe(emptyTimelineText);
    expect(container.querySelector('.timeline')).toBeNull();
  });

  it('keeps the 60 most recent live events of timeline types, newest first, never dot_status', () => {
    // 100 events: every tenth is dot_status and every tenth (offset 5) a notification
    const events = Array.from({ length: 100 }, (_, i) =>
      event(i + 1, i % 10 === 0 ? 'dot_status' : i % 10 === 5 ? 'notification' : i % 10 === 3 ? 'weird' : types[i % types.length]),
    );
    const qualifying = events.filter((e) => timelineEventTypes.has(e.type));
    expect(qualifying.length).toBe(70);
    const { container } = render(<ActivityTimeline events={events} />);
    const texts = rowTexts(container);
    expect(texts.length).toBe(60);
    const expected = qualifying.slice(10).reverse();
    expect(texts).toEqual(expected.map((e) => `${e.type} — ${e.message}`));
  });

  it('keeps the last records of timeline types in the order received', () => {
    const records = Array.from({ length: 200 }, (_, i) => rec(i, i % 4 === 0 ? 'dot_status' : 'tool_completed'));
    const { container } = render(<ActivityTimeline records={records} limit={80} />);
    const texts = rowTexts(container);
    const qualifying = records.filter((r) => r.event_type !== 'dot_status');
    expect(texts).toEqual(qualifying.slice(-80).map((r) => `tool_completed — ${r.message}`));
  });

  it('shows only the time and type for an empty message, as text', () => {
    const { container } = render(<ActivityTimeline records={[rec(1, 'failed', ''), rec(2, 'completed', '<b>bold</b>')]} />);
    const rows = container.querySelectorAll('.timeline__row');
    expect(rows[0].querySelector('.timeline__time')?.textContent).toBe(new Date('2025-01-01T09:00:00Z').toLocaleTimeString());
    expect(rows[0].lastElementChild?.textContent).toBe('failed');
    expect(rows[0].querySelector('strong')?.getAttribute('style')).toContain('var(--text-dim)');
    expect(rows[1].lastElementChild?.textContent).toBe('completed — <b>bold</b>');
    expect(container.querySelector('b')).toBeNull();
  });

  it('shows the notice when nothing qualifies or nothing is given', () => {
    expect(render(<ActivityTimeline events={[event(1, 'dot_status')]} />).container.textContent).toBe(emptyTimelineText);
    expect(render(<ActivityTimeline />).container.textContent).toBe(emptyTimelineText);
  });
});

describe('StatCards', () => {
  it('draws each card with its label, value, tone colour and optional hint', () => {
    const { container } = render(
      <StatCards
        items={[
          { label: 'A', value: 1, hint: 'first', tone: 'ok' },
          { label: 'B', value: 'two', tone: 'danger' },
          { label: 'C', value: 0 },
          { label: 'D', value: 3, tone: 'accent' },
          { label: 'E', value: 4, tone: 'warn' },
        ]}
      />,
    );
    const cards = [...container.querySelectorAll('.cards > .card')];
    expect(cards.map((c) => c.querySelector('.card__label')?.textContent)).toEqual(['A', 'B', 'C', 'D', 'E']);
    expect(cards.map((c) => (c.querySelector('.card__value') as HTMLElement).style.color)).toEqual([
      'var(--ok)',
      'var(--danger)',
      '',
      'var(--accent)',
      'var(--warn)',
    ]);
    expect(cards.map((c) => c.querySelector('.subtle')?.textContent ?? null)).toEqual(['first', null, null, null, null]);
    expect(cards[2].querySelector('.card__value')?.textContent).toBe('0');
  });
});

describe('FilterToolbar', () => {
  const options = [
    { id: 'all', label: 'All' },
    { id: 'done', label: 'Done' },
  ];

  it('has no search field without onQuery and no count for an empty count text', () => {
    const { container } = render(<FilterToolbar options={options} active="all" onActive={() => undefined} count="" />);
    expect(container.querySelector('.skills__toolbar')).not.toBeNull();
    expect(container.querySelector('input')).toBeNull();
    expect(container.querySelector('.skills__count')).toBeNull();
  });

  it('reports edits and clicks and marks the active option', () => {
    const onQuery = vi.fn();
    const onActive = vi.fn();
    const { container } = render(
      <FilterToolbar query="ab" onQuery={onQuery} options={options} active="done" onActive={onActive} count="3 of 5" right={<em>extra</em>} />,
    );
    const search = container.querySelector('input.skills__search') as HTMLInputElement;
    expect(search.placeholder).toBe('Search…');
    expect(search.value).toBe('ab');
    fireEvent.change(search, { target: { value: 'abc def' } });
    expect(onQuery).toHaveBeenCalledWith('abc def');
    const buttons = [...container.querySelectorAll('button')];
    expect(buttons.map((b) => [b.className, b.getAttribute('aria-pressed')])).toEqual([
      ['skills__filter', 'false'],
      ['skills__filter skills__filter--active', 'true'],
    ]);
    fireEvent.click(buttons[0]);
    expect(onActive).toHaveBeenCalledWith('all');
    // the extra element comes before the count
    expect([...container.querySelector('.skills__toolbar')!.children].slice(-2).map((e) => e.tagName)).toEqual(['EM', 'SPAN']);
    expect(container.querySelector('.skills__count')?.textContent).toBe('3 of 5');
  });
});

describe('RecordCard', () => {
  it('draws only the parts it is given', () => {
    const bare = render(<RecordCard title="T" />).container;
    expect(bare.querySelector('.record')?.className).toBe('record');
    expect(bare.querySelector('.record__title')?.textContent).toBe('T');
    expect(bare.querySelectorAll('.record__meta, .record__body, .record__actions').length).toBe(0);

    const full = render(
      <RecordCard title="T" status={<span className="status">S</span>} meta="m" body="b" actions={<button>Go</button>} tone="danger">
        <p className="child">c</p>
      </RecordCard>,
    ).container;
    expect(full.querySelector('.record')?.className).toBe('record record--danger');
    expect([...full.querySelector('.record')!.children].map((e) => e.className)).toEqual([
      'record__head',
      'record__meta',
      'record__body',
      'child',
      'record__actions',
    ]);
    expect(full.querySelector('.record__head')?.textContent).toBe('TS');
  });
});

describe('levelFigures', () => {
  it.each([
    // xp, level, title, percent, xp left, next title
    [0, 1, 'Rookie', 3, 120, 'Apprentice'],
    [25, 1, 'Rookie', 21, 95, 'Apprentice'],
    [119, 1, 'Rookie', 99, 1, 'Apprentice'],
    [120, 2, 'Apprentice', 3, 360, 'Operator'],
    [300, 2, 'Apprentice', 50, 180, 'Operator'],
    [4320, 7, 'Legend', 3, 1560, 'Legend'],
    [5880, 8, 'Legend', 3, 1800, 'Legend'],
  ])('%i XP: level %i %s, bar %i %%, %i XP to %s', (xp, level, title, percent, left, next) => {
    const f = levelFigures(xp);
    expect([f.level, f.title, f.percent, f.span - f.into, f.nextTitle]).toEqual([level, title, percent, left, next]);
  });
});

describe('LevelCard', () => {
  const initial = progressStore.getState();
  afterEach(() => {
    act(() => progressStore.setState(initial, true));
    vi.useRealTimers();
  });

  const day = (offset: number) => new Date(Date.UTC(2025, 5, 10 + offset, 12)).toISOString().slice(0, 10);

  it.each([
    [[day(0), day(-1), day(-2)], 3],
    [[day(-1)], 1],
    [[day(-2)], 0],
    [[], 0],
  ])('days %j make a streak of %i', (days, streak) => {
    vi.useFakeTimers({ now: Date.UTC(2025, 5, 10, 12) });
    expect(streakLength(days)).toBe(streak);
  });

  it('shows the level, XP, bar and hint, and follows the store', () => {
    vi.useFakeTimers({ now: Date.UTC(2025, 5, 10, 12) });
    act(() => progressStore.setState({ xp: 25, days: [] }));
    const { container } = render(<LevelCard />);
    expect(container.querySelector('.level-card__badge')?.textContent).toBe('1');
    expect(container.querySelector('.level-card__badge')?.getAttribute('title')).toBe('Level 1');
    expect(container.querySelector('.level-card__title')?.textContent).toBe('Rookie · 25 XP');
    expect(container.querySelector('.level-card__streak')).toBeNull();
    const bar = screen.getByRole('progressbar');
    expect([bar.getAttribute('aria-valuenow'), bar.getAttribute('aria-valuemin'), bar.getAttribute('aria-valuemax')]).toEqual(['21', '0', '100']);
    expect((container.querySelector('.xp-bar__fill') as HTMLElement).style.width).toBe('21%');
    expect(container.querySelector('.level-card__hint')?.textContent).toBe(
      '95 XP to Apprentice · finished tasks and completed research earn XP',
    );

    act(() => progressStore.setState({ xp: 120, days: [day(0), day(-1)] }));
    expect(container.querySelector('.level-card__badge')?.textContent).toBe('2');
    const streak = container.querySelector('.level-card__streak');
    expect(streak?.textContent).toBe('🔥 2-day streak');
    expect(streak?.getAttribute('title')).toBe('Days in a row with progress');
    expect(container.querySelector('.level-card__hint')?.textContent).toMatch(/^360 XP to Operator/);
  });
});
