// Draws the confetti bursts that fireConfetti starts in this window.
import { useEffect, useState, type CSSProperties } from 'react';
import { confettiBurstId, onConfetti } from './progress';

export const confettiColors = ['#7c5cff', '#4cc3ff', '#ffd166', '#6ee7a8', '#ff7aa2'] as const;
export const piecesPerBurst = 28;
const burstMs = 1900;

export interface ConfettiPiece {
  left: number;
  delay: number;
  color: string;
  width: number;
  height: number;
  drift: number;
  spin: number;
}

export function makePieces(random: () => number = Math.random): ConfettiPiece[] {
  return Array.from({ length: piecesPerBurst }, () => ({
    left: 20 + random() * 60,
    delay: random() * 0.25,
    color: confettiColors[Math.floor(random() * confettiColors.length)],
    width: 6 + random() * 6,
    height: 4 + random() * 5,
    drift: (random() - 0.5) * 220,
    spin: 360 + random() * 540,
  }));
}

interface Burst {
  id: number;
  pieces: ConfettiPiece[];
}

export function ConfettiBurst() {
  const [burst, setBurst] = useState<Burst | null>(null);

  useEffect(() => onConfetti(() => setBurst({ id: confettiBurstId(), pieces: makePieces() })), []);

  useEffect(() => {
    if (!burst) return;
    const timer = setTimeout(() => setBurst(null), burstMs);
    return () => clearTimeout(timer);
  }, [burst]);

  if (!burst) return null;
  return (
    <div className="confetti" aria-hidden="true" key={burst.id}>
      {burst.pieces.map((p, i) => (
        <span
          key={i}
          className="confetti__piece"
          style={
            {
              left: `${p.left}%`,
              background: p.color,
              width: `${p.width}px`,
              height: `${p.height}px`,
              animationDelay: `${p.delay}s`,
              '--confetti-drift': `${p.drift}px`,
              '--confetti-spin': `${p.spin}deg`,
            } as CSSProperties
          }
        />
      ))}
    </div>
  );
}
