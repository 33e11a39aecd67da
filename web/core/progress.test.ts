import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type ProgressModule = typeof import('./progress');

async function load(): Promise<ProgressModule> {
  vi.resetModules();
  return import('./progress');
}

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date('2025-03-10T23:30:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('levels', () => {
  it.each([
    [0, 1, 'Rookie'],
    [119, 1, 'Rookie'],
    [120, 2, 'Apprentice'],
    [480, 3, 'Operator'],
    [1080, 4, 'Pro'],
    [1920, 5, 'Expert'],
    [4319, 6, 'Master'],
    [4320, 7, 'Legend'],
    [100000, 29, 'Legend'],
  ])('%i XP is level %i, %s', async (xp, level, title) => {
    const { levelForXp, titleForLevel, xpForLevel } = await load();
    expect(levelForXp(xp)).toBe(level);
    expect(titleForLevel(level)).toBe(title);
    expect(xpForLevel(level)).toBeLessThanOrEqual(xp);
    expect(xpForLevel(level + 1)).toBeGreaterThan(xp);
  });
});

describe('streaks', () => {
  it.each([
    ['today only', ['2025-03-10'], 1],
    ['yesterday and the day before, not today', ['2025-03-09', '2025-03-08'], 2],
    ['the same plus today', ['2025-03-08', '2025-03-10', '2025-03-09'], 3],
    ['neither today nor yesterday', ['2025-03-08', '2025-03-07'], 0],
    ['a gap', ['2025-03-10', '2025-03-08'], 1],
    ['nothing', [], 0],
  ])('%s', async (_what, days, streak) => {
    const { streakDays } = await load();
    expect(streakDays(days)).toBe(streak);
  });
});

describe('stored progress', () => {
  it.each([
    ['absent', null, { xp: 0, days: [] }],
    ['not JSON', '{', { xp: 0, days: [] }],
    ['without a list of days', '{"xp":50}', { xp: 0, days: [] }],
    ['with a text xp', '{"xp":"50","days":[]}', { xp: 0, days: [] }],
    ['negative, with a number among the days', '{"xp":-5,"days":["2025-03-01",7]}', { xp: 0, days: ['2025-03-01'] }],
    ['good', '{"xp":130,"days":["2025-03-01"]}', { xp: 130, days: ['2025-03-01'] }],
  ])('%s', async (_what, stored, expected) => {
    if (stored !== null) localStorage.setItem('nimra.progress.v1', stored);
    const { progressStore } = await load();
    expect({ xp: progressStore.getState().xp, days: progressStore.getState().days }).toEqual(expected);
  });
});

describe('awards', () => {
  it('adds both awards of one UTC day and records the day once', async () => {
    const { award } = await load();
    expect(award('researchRun')).toBe(10);
    expect(award('taskCompleted')).toBe(25);
    expect(JSON.parse(localStorage.getItem('nimra.progress.v1')!)).toEqual({ xp: 35, days: ['2025-03-10'] });
    vi.setSystemTime(new Date('2025-03-11T00:10:00Z'));
    award('inviteCreated');
    expect(JSON.parse(localStorage.getItem('nimra.progress.v1')!)).toEqual({ xp: 55, days: ['2025-03-10', '2025-03-11'] });
  });

  it('keeps an award that another window wrote since this one loaded', async () => {
    const { award, progressStore } = await load();
    // another window, loaded at the same time, awards first
    localStorage.setItem('nimra.progress.v1', JSON.stringify({ xp: 25, days: ['2025-03-09'] }));
    award('researchRun');
    expect(progressStore.getState()).toMatchObject({ xp: 35, days: ['2025-03-09', '2025-03-10'] });
    expect(JSON.parse(localStorage.getItem('nimra.progress.v1')!).xp).toBe(35);
  });

  it('keeps the award in memory when the write is refused', async () => {
    const { award, progressStore } = await load();
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError');
    });
    expect(award('automationCreated')).toBe(15);
    setItem.mockRestore();
    expect(progressStore.getState().xp).toBe(15);
    expect(localStorage.getItem('nimra.progress.v1')).toBeNull();
  });
});

describe('confetti bursts', () => {
  it('counts bursts and calls every listener until it is removed', async () => {
    const { fireConfetti, onConfetti, confettiBurstId } = await load();
    const calls: number[] = [];
    const off = onConfetti(() => calls.push(confettiBurstId()));
    onConfetti(() => calls.push(-confettiBurstId()));
    fireConfetti();
    off();
    fireConfetti();
    expect(calls).toEqual([1, -1, -2]);
  });
});
