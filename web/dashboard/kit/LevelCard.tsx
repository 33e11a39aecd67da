// The user's level, XP bar and streak, read from this window's progress store.
import { levelForXp, progressStore, streakDays, titleForLevel, xpForLevel } from '../../core/progress';

export interface LevelFigures {
  level: number;
  title: string;
  nextTitle: string;
  into: number;
  span: number;
  percent: number;
}

export function levelFigures(xp: number): LevelFigures {
  const level = levelForXp(xp);
  const start = xpForLevel(level);
  const span = xpForLevel(level + 1) - start;
  const into = xp - start;
  // Halves round upward; an empty bar still shows a sliver.
  const percent = Math.min(100, Math.max(3, Math.floor((into / span) * 100 + 0.5)));
  return { level, title: titleForLevel(level), nextTitle: titleForLevel(level + 1), into, span, percent };
}

/** Consecutive UTC days with progress ending today or yesterday. */
export const streakLength = streakDays;

export function LevelCard() {
  const xp = progressStore((s) => s.xp);
  const days = progressStore((s) => s.days);
  const f = levelFigures(xp);
  const streak = streakLength(days);
  return (
    <div className="level-card">
      <div className="level-card__badge" title={`Level ${f.level}`}>
        {f.level}
      </div>
      <div className="level-card__body">
        <div className="level-card__title">
          <strong>{f.title}</strong>
          <span className="subtle"> · {xp} XP</span>
          {streak > 0 ? (
            <span className="level-card__streak" title="Days in a row with progress">
              🔥 {streak}-day streak
            </span>
          ) : null}
        </div>
        <div className="xp-bar" role="progressbar" aria-valuenow={f.percent} aria-valuemin={0} aria-valuemax={100}>
          <div className="xp-bar__fill" style={{ width: `${f.percent}%` }} />
        </div>
        <div className="subtle level-card__hint">
          {f.span - f.into} XP to {f.nextTitle} · finished tasks and completed research earn XP
        </div>
      </div>
    </div>
  );
}
