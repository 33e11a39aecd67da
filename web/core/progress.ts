// Progress: experience points for finished work, levels with titles, a streak of days, and
// the confetti bursts that celebrate. Kept in browser storage, shared by every window.
import { create } from 'zustand';

export const progressKey = 'nimra.progress.v1';

export const xpAwards = {
  taskCompleted: 25,
  automationCreated: 15,
  researchRun: 10,
  inviteCreated: 20,
} as const;
export type AwardKind = keyof typeof xpAwards;

export const levelTitles = ['Rookie', 'Apprentice', 'Operator', 'Pro', 'Expert', 'Master', 'Legend'] as const;

export interface Progress {
  xp: number;
  days: string[];
}

export function xpForLevel(level: number): number {
  return (level - 1) ** 2 * 120;
}

export function levelForXp(xp: number): number {
  return 1 + Math.floor(Math.sqrt(Math.max(0, xp) / 120));
}

export function titleForLevel(level: number): string {
  const index = Math.max(0, level - 1);
  return levelTitles[Math.min(index, levelTitles.length - 1)];
}

function utcDate(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10);
}

export function todayUtc(): string {
  return utcDate(Date.now());
}

/** Consecutive days up to today; a streak that ended yesterday still counts until today ends. */
export function streakDays(days: readonly string[]): number {
  const have = new Set(days);
  let moment = Date.now();
  if (!have.has(utcDate(moment))) moment -= 86400000;
  let count = 0;
  while (have.has(utcDate(moment))) {
    count += 1;
    moment -= 86400000;
  }
  return count;
}

export function parseProgress(text: string | null): Progress {
  if (!text) return { xp: 0, days: [] };
  try {
    const value = JSON.parse(text) as { xp?: unknown; days?: unknown };
    if (!value || typeof value.xp !== 'number' || !Number.isFinite(value.xp) || !Array.isArray(value.days)) {
      return { xp: 0, days: [] };
    }
    return { xp: Math.max(0, value.xp), days: value.days.filter((d): d is string => typeof d === 'string') };
  } catch {
    return { xp: 0, days: [] };
  }
}

function readStored(): Progress {
  try {
    return parseProgress(window.localStorage.getItem(progressKey));
  } catch {
    return { xp: 0, days: [] };
  }
}

interface ProgressState extends Progress {
  award(kind: AwardKind): number;
}

export const progressStore = create<ProgressState>()((set, get) => ({
  ...readStored(),
  award(kind) {
    const points = xpAwards[kind];
    // Another window may have awarded since this one loaded its copy: start from the larger
    // of what is stored now and what this window holds (its own last write may have been
    // refused), with the days of both.
    const mine: Progress = { xp: get().xp, days: get().days };
    let stored: Progress = { xp: 0, days: [] };
    try {
      stored = parseProgress(window.localStorage.getItem(progressKey));
    } catch {
      // Unreadable storage: this window's copy is the best there is.
    }
    const base: Progress = { xp: Math.max(stored.xp, mine.xp), days: mergeDays(stored.days, mine.days) };
    const today = todayUtc();
    const next: Progress = {
      xp: base.xp + points,
      days: base.days.includes(today) ? base.days : [...base.days, today],
    };
    try {
      window.localStorage.setItem(progressKey, JSON.stringify(next));
    } catch {
      // A refused write leaves the stored progress as it was.
    }
    set(next);
    return points;
  },
}));

function mergeDays(first: readonly string[], second: readonly string[]): string[] {
  const out = [...first];
  for (const day of second) if (!out.includes(day)) out.push(day);
  return out;
}

export function award(kind: AwardKind): number {
  return progressStore.getState().award(kind);
}

// ---- confetti ----

type BurstListener = () => void;
const burstListeners = new Set<BurstListener>();
let bursts = 0;

export function confettiBurstId(): number {
  return bursts;
}

export function fireConfetti(): void {
  bursts += 1;
  for (const listener of [...burstListeners]) listener();
}

export function onConfetti(listener: BurstListener): () => void {
  burstListeners.add(listener);
  return () => {
    burstListeners.delete(listener);
  };
}
