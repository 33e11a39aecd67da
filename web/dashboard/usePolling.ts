// Runs a load at once and then on a fixed interval while the component is mounted (or until
// the dependencies change, which restarts it).
import { useEffect, useRef, useState, type DependencyList } from 'react';

export function usePolling(load: () => void, intervalMs: number, deps: DependencyList = []): void {
  const latest = useRef(load);
  latest.current = load;
  useEffect(() => {
    latest.current();
    const timer = window.setInterval(() => latest.current(), intervalMs);
    return () => window.clearInterval(timer);
    // The caller's dependencies decide when the cycle starts again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [intervalMs, ...deps]);
}

/** Whether the component is still mounted, for answers that arrive later. */
function useMounted() {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

/**
 * Numbers the requests of one view so that an answer overtaken by a later request, or one that
 * arrives after unmount, is dropped instead of shown.
 */
export function useLatest() {
  const counter = useRef(0);
  const mounted = useMounted();
  return {
    /** Starts a request; the function answers whether its answer may still be shown. */
    begin(): () => boolean {
      const mine = ++counter.current;
      return () => mounted.current && mine === counter.current;
    },
  };
}

/**
 * Numbers the requests of a view that polls: an answer is applied unless a newer answer has
 * already been applied (the highest applied wins), and nothing is applied after unmount. A
 * backend slower than the poll still gets every answer shown, each one overtaking the older.
 */
export function useNewestAnswer() {
  const counter = useRef(0);
  const applied = useRef(0);
  const mounted = useMounted();
  return {
    /** Starts a request; the function answers whether its answer may be applied, and marks it so. */
    begin(): () => boolean {
      const mine = ++counter.current;
      return () => {
        if (!mounted.current || mine <= applied.current) return false;
        applied.current = mine;
        return true;
      };
    },
  };
}

/**
 * One request of a kind at a time (a create): `begin` refuses while one is out, so a double
 * Enter or click sends one request; `out` turns the control off until the answer, success or
 * failure, has come and `end` was called.
 */
export function useRequestOut() {
  const [out, setOut] = useState(false);
  const held = useRef(false);
  return {
    out,
    begin(): boolean {
      if (held.current) return false;
      held.current = true;
      setOut(true);
      return true;
    },
    end(): void {
      held.current = false;
      setOut(false);
    },
  };
}

/**
 * The same for an action on one of several records (run this task, run that automation): a
 * second press on a record whose request is out sends nothing and its control is off, while
 * the other records' controls stay on.
 */
export function useRequestsOut() {
  const [out, setOut] = useState<ReadonlySet<string>>(() => new Set());
  const held = useRef(new Set<string>());
  return {
    isOut: (key: string) => out.has(key),
    begin(key: string): boolean {
      if (held.current.has(key)) return false;
      held.current.add(key);
      setOut(new Set(held.current));
      return true;
    },
    end(key: string): void {
      held.current.delete(key);
      setOut(new Set(held.current));
    },
  };
}
