// Small helpers of the dashboard views' tests.
import { act } from '@testing-library/react';

/** A promise the test settles by hand. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets pending promise callbacks run (and React apply what they set). */
export async function flush(rounds = 3): Promise<void> {
  for (let i = 0; i < rounds; i += 1) {
    await act(async () => {
      await Promise.resolve();
    });
  }
}

/** The texts of every element matching the selector, in document order. */
export function texts(selector: string, root: ParentNode = document): (string | null)[] {
  return [...root.querySelectorAll(selector)].map((e) => e.textContent);
}

/** The stat cards' label and value pairs. */
export function cards(root: ParentNode = document): [string | null, string | null][] {
  return [...root.querySelectorAll('.cards > .card')].map((c) => [
    c.querySelector('.card__label')?.textContent ?? null,
    c.querySelector('.card__value')?.textContent ?? null,
  ]);
}
