import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket, installControlledFetch, installFakeSocket, jsonResponse } from './testing/fakes';
import type { BackendEvent } from './types';

type ChannelModule = typeof import('./channel');

function ev(sequence: number, type = 'task_received', task_id = 't1'): BackendEvent {
  return { type, task_id, message: '', data: {}, timestamp: '2025-01-01T00:00:00Z', sequence };
}

async function setup() {
  vi.resetModules();
  const mod: ChannelModule = await import('./channel');
  const channel = new mod.EventChannel();
  const statuses: [boolean, string | undefined][] = [];
  const events: BackendEvent[] = [];
  channel.onStatus((c, d) => statuses.push([c, d]));
  channel.onEvent((e) => events.push(e));
  return { mod, channel, statuses, events };
}

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
  installFakeSocket();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('socket address', () => {
  it.each([
    ['http://127.0.0.1:8756', undefined, 'ws://127.0.0.1:8756/ws'],
    ['https://me.hf.space', undefined, 'wss://me.hf.space/ws'],
    ['http://h', 'a+b/c=', 'ws://h/ws?access_token=a%2Bb%2Fc%3D'],
    ['127.0.0.1:1', undefined, '127.0.0.1:1/ws'],
  ])('%s with token %j', async (base, token, address) => {
    const { socketAddress } = await import('./channel');
    expect(socketAddress(base, token)).toBe(address);
  });

  it('uses the stored base address and the bearer token', async () => {
    localStorage.setItem('nimra.apiToken', 'tok/1');
    installControlledFetch();
    const { channel } = await setup();
    channel.connect();
    expect(FakeSocket.latest().url).toBe('ws://127.0.0.1:8756/ws?access_token=tok%2F1');
  });
});

describe('state machine', () => {
  it('reports and backs off 1, 2, 4, 8, 15, 15 s against a backend that is down, polling silently', async () => {
    const { calls } = installControlledFetch(() => new TypeError('Failed to fetch'));
    const { channel, statuses } = await setup();
    channel.connect();
    const delays = [1, 2, 4, 8, 15, 15, 15];
    for (const [i, delay] of delays.entries()) {
      expect(FakeSocket.instances).toHaveLength(i + 1);
      FakeSocket.latest().fail();
      expect(statuses.slice(-2)).toEqual([
        [false, 'socket error'],
        [false, `connection closed; retrying in ${delay}s`],
      ]);
      await vi.advanceTimersByTimeAsync(delay * 1000 - 1);
      expect(FakeSocket.instances).toHaveLength(i + 1);
      await vi.advanceTimersByTimeAsync(1);
    }
    expect(statuses).toHaveLength(delays.length * 2);
    expect(channel.retry).toBe(6);
    // one poll at once, then one every 2.5 s over the 60 s of retries
    expect(calls[0]).toBe('http://127.0.0.1:8756/events?after=-1');
    expect(calls.length).toBe(1 + Math.floor(60000 / 2500));
  });

  it('reports polling as live when /events answers and the socket is refused, then stays quiet', async () => {
    installControlledFetch(() => jsonResponse({ after: 3, events: [ev(1), ev(2), ev(3)], dot_status: 'IDLE' }));
    const { channel, statuses, events } = await setup();
    channel.connect();
    FakeSocket.latest().fail();
    await vi.advanceTimersByTimeAsync(0);
    expect(statuses).toEqual([
      [false, 'socket error'],
      [false, 'connection closed; retrying in 1s'],
      [true, 'live (HTTP polling)'],
    ]);
    expect(events.map((e) => e.sequence)).toEqual([1, 2, 3, Number.MAX_SAFE_INTEGER]);
    for (let i = 0; i < 8; i += 1) {
      await vi.advanceTimersByTimeAsync(15000);
      FakeSocket.latest().fail();
    }
    expect(statuses).toHaveLength(3);
    expect(FakeSocket.instances.length).toBeGreaterThan(5);
  });

  it('opening the socket stops polling and resets the cursor and the last status', async () => {
    const { calls } = installControlledFetch(() => jsonResponse({ after: 9, events: [], dot_status: 'THINKING' }));
    const { channel, statuses } = await setup();
    channel.connect();
    FakeSocket.latest().fail();
    await vi.advanceTimersByTimeAsync(0);
    expect(channel.cursor).toBe(9);
    await vi.advanceTimersByTimeAsync(1000);
    FakeSocket.latest().open();
    expect(statuses.at(-1)).toEqual([true, undefined]);
    expect(channel.cursor).toBe(-1);
    expect(channel.lastDot).toBe('');
    expect(channel.pollOk).toBe(false);
    expect(channel.retry).toBe(0);
    const polled = calls.length;
    await vi.advanceTimersByTimeAsync(10000);
    expect(calls.length).toBe(polled);
  });

  it('reports a lost connection after polling fails once it had worked', async () => {
    let up = true;
    installControlledFetch(() => (up ? jsonResponse({ after: 1 }) : new TypeError('down')));
    const { channel, statuses } = await setup();
    channel.connect();
    FakeSocket.latest().fail();
    await vi.advanceTimersByTimeAsync(0);
    up = false;
    await vi.advanceTimersByTimeAsync(2500);
    expect(statuses.slice(-2)).toEqual([
      [true, 'live (HTTP polling)'],
      [false, 'event stream unavailable'],
    ]);
    await vi.advanceTimersByTimeAsync(2500);
    expect(statuses.at(-1)).toEqual([false, 'event stream unavailable']);
    expect(statuses.filter(([, d]) => d === 'event stream unavailable')).toHaveLength(1);
  });

  it.each([
    ['a status that is not 2xx', () => new Response('x', { status: 502 })],
    ['a body that is not JSON', () => new Response('<html>', { status: 200 })],
  ])('counts %s as a failed poll', async (_what, answer) => {
    installControlledFetch(answer);
    const { channel, statuses, events } = await setup();
    channel.connect();
    FakeSocket.latest().fail();
    await vi.advanceTimersByTimeAsync(0);
    expect(statuses.some(([c]) => c)).toBe(false);
    expect(events).toEqual([]);
  });
});

describe('messages', () => {
  it('dispatches a hello replay in order, then the status event', async () => {
    installControlledFetch();
    const { channel, events } = await setup();
    channel.connect();
    const socket = FakeSocket.latest();
    socket.open();
    socket.message({ type: 'hello', replay: [ev(4), ev(5), ev(6)], dot_status: 'EXECUTING' });
    expect(events.map((e) => e.sequence)).toEqual([4, 5, 6, Number.MAX_SAFE_INTEGER]);
    expect(events[3]).toMatchObject({ type: 'dot_status', task_id: '', message: 'current status', data: { status: 'EXECUTING' } });
    expect(Number.isNaN(Date.parse(events[3].timestamp))).toBe(false);
    socket.message({ type: 'hello', replay: [ev(7)] });
    socket.message({ type: 'hello', replay: [], dot_status: '' });
    expect(events).toHaveLength(5);
  });

  it('passes other messages on unchanged and drops what does not parse', async () => {
    installControlledFetch();
    const { channel, events } = await setup();
    channel.connect();
    const socket = FakeSocket.latest();
    socket.open();
    socket.message('{not json');
    socket.message(ev(8, 'completed'));
    expect(events).toEqual([ev(8, 'completed')]);
  });

  it('keeps the cursor when a poll answer has no after, and dispatches a status only when it changes', async () => {
    const answers = [
      { after: 5, events: [ev(5)], dot_status: 'IDLE' },
      { events: [], dot_status: 'IDLE' },
      { dot_status: 'THINKING' },
      {},
    ];
    const { calls } = installControlledFetch(() => jsonResponse(answers.shift() ?? {}));
    const { channel, events } = await setup();
    channel.connect();
    FakeSocket.latest().fail();
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(2500 * 3);
    expect(calls.slice(0, 4)).toEqual([
      'http://127.0.0.1:8756/events?after=-1',
      'http://127.0.0.1:8756/events?after=5',
      'http://127.0.0.1:8756/events?after=5',
      'http://127.0.0.1:8756/events?after=5',
    ]);
    expect(events.map((e) => (e.type === 'dot_status' ? e.data.status : e.sequence))).toEqual([5, 'IDLE', 'THINKING']);
  });

  it('polls with the bearer header only', async () => {
    localStorage.setItem('nimra.userToken', 'u1');
    const { pending } = installControlledFetch();
    const { channel } = await setup();
    channel.connect();
    FakeSocket.latest().fail();
    expect(pending[0].init?.headers).toEqual({ Authorization: 'Bearer u1' });
  });

  it('keeps calling the other handlers when one throws', async () => {
    installControlledFetch();
    const { channel, events } = await setup();
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    channel.onEvent(() => {
      throw new Error('boom');
    });
    const after: BackendEvent[] = [];
    channel.onEvent((e) => after.push(e));
    channel.dispatch(ev(1));
    expect(events).toHaveLength(1);
    expect(after).toHaveLength(1);
    expect(error).toHaveBeenCalledWith('event handler failed', expect.any(Error));
  });

  it('sends only while the socket is open, and pings every 25 s', async () => {
    installControlledFetch();
    const { channel } = await setup();
    channel.send({ type: 'x' });
    channel.connect();
    const socket = FakeSocket.latest();
    channel.send({ type: 'connecting' });
    socket.open();
    channel.send({ type: 'open' });
    await vi.advanceTimersByTimeAsync(25000 * 2);
    expect(socket.sent).toEqual([{ type: 'open' }, { type: 'ping' }, { type: 'ping' }]);
    socket.closed();
    await vi.advanceTimersByTimeAsync(25000);
    expect(socket.sent).toHaveLength(3);
  });

  it('removes handlers through the function it answered', async () => {
    installControlledFetch();
    const { mod } = await setup();
    const channel = new mod.EventChannel();
    const seen: number[] = [];
    const off = channel.onEvent((e) => seen.push(e.sequence));
    channel.dispatch(ev(1));
    off();
    channel.dispatch(ev(2));
    expect(seen).toEqual([1]);
  });
});

describe('closing and stale sockets', () => {
  it('close during the wait before a reconnect leaves the channel closed', async () => {
    installControlledFetch(() => new TypeError('down'));
    const { channel, statuses } = await setup();
    channel.connect();
    FakeSocket.latest().fail();
    channel.close();
    await vi.advanceTimersByTimeAsync(60000);
    expect(FakeSocket.instances).toHaveLength(1);
    expect(channel.pollTimer).toBeNull();
    expect(statuses).toHaveLength(2);
  });

  it('close then connect yields one open socket, no polling and no retry report', async () => {
    const { calls } = installControlledFetch();
    const { channel, statuses } = await setup();
    channel.connect();
    const first = FakeSocket.latest();
    first.open();
    channel.close();
    expect(first.closeCalls).toBe(1);
    channel.connect();
    const second = FakeSocket.latest();
    first.closed(); // the old socket's close arrives after the new one exists
    first.onerror?.();
    second.open();
    await vi.advanceTimersByTimeAsync(30000);
    expect(FakeSocket.instances).toHaveLength(2);
    expect(calls).toEqual([]);
    expect(statuses).toEqual([
      [true, undefined],
      [true, undefined],
    ]);
    expect(channel.heartbeat).not.toBeNull();
  });

  it('reports a socket closed by close() as down', async () => {
    installControlledFetch();
    const { channel, statuses } = await setup();
    channel.connect();
    const socket = FakeSocket.latest();
    socket.open();
    channel.close();
    socket.closed();
    expect(statuses).toEqual([
      [true, undefined],
      [false, undefined],
    ]);
  });

  it('does not open a second socket while one is connecting or open', async () => {
    installControlledFetch();
    const { channel } = await setup();
    channel.connect();
    channel.connect();
    FakeSocket.latest().open();
    channel.connect();
    expect(FakeSocket.instances).toHaveLength(1);
  });

  it('retries when the socket cannot even be created', async () => {
    installControlledFetch(() => new TypeError('down'));
    vi.stubGlobal(
      'WebSocket',
      class {
        constructor() {
          throw new SyntaxError('bad address');
        }
      },
    );
    const { channel, statuses } = await setup();
    channel.connect();
    expect(statuses).toEqual([[false, 'bad address; retrying in 1s']]);
    expect(channel.pollTimer).not.toBeNull();
    channel.close();
  });
});

describe('overlapping polls', () => {
  it('never asks again with the same cursor while a poll is under way', async () => {
    const { pending, calls } = installControlledFetch();
    const { channel, events } = await setup();
    channel.connect();
    FakeSocket.latest().fail();
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2500 * 3); // the first poll hangs for 7.5 s
    expect(calls).toHaveLength(1);
    pending.shift()!.resolve(jsonResponse({ after: 2, events: [ev(1), ev(2)] }));
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(2500);
    expect(calls).toEqual(['http://127.0.0.1:8756/events?after=-1', 'http://127.0.0.1:8756/events?after=2']);
    expect(events.map((e) => e.sequence)).toEqual([1, 2]);
  });

  it('dispatches the events of a poll that outlived its polling round, keeping the socket\'s cursor and status', async () => {
    const { pending } = installControlledFetch();
    const { channel, events, statuses } = await setup();
    channel.connect();
    FakeSocket.latest().fail();
    await vi.advanceTimersByTimeAsync(1000);
    const socket = FakeSocket.latest();
    socket.open(); // polling stops while the first poll is still out
    const reported = statuses.length;
    pending.shift()!.resolve(
      jsonResponse({ after: 2, events: [ev(1), ev(2, 'completed')], dot_status: 'IDLE' }),
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(events.map((e) => [e.sequence, e.type])).toEqual([
      [1, 'task_received'],
      [2, 'completed'],
    ]);
    expect(channel.cursor).toBe(-1);
    expect(channel.lastDot).toBe('');
    expect(statuses).toHaveLength(reported);
    expect(statuses.at(-1)).toEqual([true, undefined]);
    // The socket carries on; no poll is asked for again.
    await vi.advanceTimersByTimeAsync(2500 * 2);
    expect(pending).toHaveLength(0);
  });

  it('drops the answer of a poll that was out when the channel was closed', async () => {
    const { pending } = installControlledFetch();
    const { channel, events } = await setup();
    channel.connect();
    FakeSocket.latest().fail();
    channel.close();
    pending.shift()!.resolve(jsonResponse({ after: 2, events: [ev(1)] }));
    await vi.advanceTimersByTimeAsync(0);
    expect(events).toEqual([]);
  });

  it.each([
    ['the socket of the new connection opens', true],
    ['the new backend is polled as well', false],
  ])('drops the old backend\'s answer after a reconnect to a new one, when %s', async (_, opens) => {
    const { pending, calls } = installControlledFetch();
    const { channel, events } = await setup();
    channel.connect();
    FakeSocket.latest().fail(); // polling the old backend; its answer is slow
    expect(calls).toEqual(['http://127.0.0.1:8756/events?after=-1']);
    (await import('./api')).setBaseUrl('http://127.0.0.1:9001');
    channel.close();
    channel.connect();
    const socket = FakeSocket.latest();
    expect(socket.url).toBe('ws://127.0.0.1:9001/ws');
    if (opens) socket.open();
    else socket.fail();
    pending.shift()!.resolve(jsonResponse({ after: 7, events: [ev(7, 'approval_required', 'old')] }));
    await vi.advanceTimersByTimeAsync(0);
    expect(events).toEqual([]);
    if (!opens) {
      // The new connection's own poll still counts, from its own first cursor.
      expect(calls.at(-1)).toBe('http://127.0.0.1:9001/events?after=-1');
      pending.shift()!.resolve(jsonResponse({ after: 1, events: [ev(1, 'task_received', 'new')] }));
      await vi.advanceTimersByTimeAsync(0);
      expect(events.map((e) => e.task_id)).toEqual(['new']);
      expect(channel.cursor).toBe(1);
    }
  });
});
