// Test doubles shared by the core's tests: a WebSocket that the test drives by hand and a
// fetch whose answers the test hands out one by one.
import { vi } from 'vitest';

export class FakeSocket {
  static instances: FakeSocket[] = [];
  readyState = 0;
  sent: unknown[] = [];
  closeCalls = 0;
  onopen: (() => void) | null = null;
  onmessage: ((m: { data: string }) => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: (() => void) | null = null;

  constructor(readonly url: string) {
    FakeSocket.instances.push(this);
  }
  static latest(): FakeSocket {
    return FakeSocket.instances[FakeSocket.instances.length - 1];
  }
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  close() {
    this.closeCalls += 1;
    this.readyState = 2;
  }
  open() {
    this.readyState = 1;
    this.onopen?.();
  }
  message(value: unknown) {
    this.onmessage?.({ data: typeof value === 'string' ? value : JSON.stringify(value) });
  }
  /** A socket that could not connect: error, then close. */
  fail() {
    this.readyState = 3;
    this.onerror?.();
    this.onclose?.();
  }
  /** The close event, for a socket the other side dropped or that we closed earlier. */
  closed() {
    this.readyState = 3;
    this.onclose?.();
  }
}

export function installFakeSocket() {
  FakeSocket.instances = [];
  vi.stubGlobal('WebSocket', FakeSocket);
}

export interface PendingFetch {
  url: string;
  init: RequestInit | undefined;
  resolve(response: Response): void;
  reject(error: unknown): void;
}

/** A fetch whose calls wait until the test answers them (or answer at once through `auto`). */
export function installControlledFetch(auto?: (url: string) => Response | Error | undefined) {
  const pending: PendingFetch[] = [];
  const calls: string[] = [];
  const fetchMock = vi.fn((url: string, init?: RequestInit) => {
    calls.push(url);
    const immediate = auto?.(url);
    if (immediate instanceof Error) return Promise.reject(immediate);
    if (immediate) return Promise.resolve(immediate);
    return new Promise<Response>((resolve, reject) => pending.push({ url, init, resolve, reject }));
  });
  vi.stubGlobal('fetch', fetchMock);
  return { pending, calls, fetchMock };
}

export function jsonResponse(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}
