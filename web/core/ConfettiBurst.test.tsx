import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConfettiBurst, confettiColors, makePieces } from './ConfettiBurst';
import { fireConfetti } from './progress';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('ConfettiBurst', () => {
  it('draws 28 pieces per burst; a second burst restarts them and clears 1900 ms after itself', () => {
    const { container } = render(<ConfettiBurst />);
    expect(container.querySelector('.confetti')).toBeNull();
    act(() => fireConfetti());
    const first = container.querySelector('.confetti');
    expect(first?.getAttribute('aria-hidden')).toBe('true');
    expect(container.querySelectorAll('.confetti__piece')).toHaveLength(28);
    act(() => vi.advanceTimersByTime(1000));
    act(() => fireConfetti());
    const second = container.querySelector('.confetti');
    expect(second).not.toBe(first); // keyed by the burst: every piece starts again
    act(() => vi.advanceTimersByTime(1899));
    expect(container.querySelector('.confetti')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(container.querySelector('.confetti')).toBeNull();
  });

  it('places each piece with its drift and spin as custom properties', () => {
    const { container } = render(<ConfettiBurst />);
    act(() => fireConfetti());
    const piece = container.querySelector('.confetti__piece') as HTMLElement;
    expect(piece.style.getPropertyValue('--confetti-drift')).toMatch(/^-?\d+(\.\d+)?px$/);
    expect(piece.style.getPropertyValue('--confetti-spin')).toMatch(/deg$/);
    expect(piece.style.animationDelay).toMatch(/s$/);
  });

  it('draws pieces within their ranges', () => {
    for (const edge of [0, 0.999999]) {
      for (const p of makePieces(() => edge)) {
        expect(p.left).toBeGreaterThanOrEqual(20);
        expect(p.left).toBeLessThan(80);
        expect(p.delay).toBeLessThan(0.25);
        expect(confettiColors).toContain(p.color);
        expect(p.width).toBeGreaterThanOrEqual(6);
        expect(p.width).toBeLessThan(12);
        expect(p.height).toBeLessThan(9);
        expect(Math.abs(p.drift)).toBeLessThanOrEqual(110);
        expect(p.spin).toBeGreaterThanOrEqual(360);
        expect(p.spin).toBeLessThan(900);
      }
    }
  });
});
