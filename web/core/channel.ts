// The realtime channel: one WebSocket to the backend's /ws, kept alive by a ping, reopened
// with a growing delay when it drops, and HTTP polling of /events while it is down so that
// events still arrive. Each window's script holds exactly one channel.
import { authHeaders, bearerToken, getBaseUrl } from './api';
import type { BackendEvent, EventsPage } from './types';

export type EventHandler = (event: BackendEvent) => void;
export type StatusHandler = (connected: boolean, detail?: string) => void;

export const heartbeatMs = 25000;
export const pollMs = 2500;
export const maxRetry = 6;
/** The sequence of the channel's own status events: the largest integer a double holds exactly. */
export const syntheticSequence = Number.MAX_SAFE_INTEGER;

export function statusEvent(status: string): BackendEvent {
  return {
    type: 'dot_status',
    task_id: '',
    message: 'current status',
    data: { status },
    timestamp: new Date().toISOString(),
    sequence: syntheticSequence,
  };
}

/** ws:// or wss:// for the base address, with the bearer token as a query component. */
export function socketAddress(base: string, token: string | undefined): string {
  const address = base.replace(/^http/, 'ws') + '/ws';
  return token ? `${address}?access_token=${encodeURIComponent(token)}` : address;
}

export function reconnectDelay(retry: number): number {
  return Math.min(1000 * 2 ** (retry - 1), 15000);
}

type Timer = ReturnType<typeof setTimeout>;

// WebSocket ready states.
const CONNECTING = 0;
const OPEN = 1;

export class EventChannel {
  socket: WebSocket | null = null;
  readonly handlers = new Set<EventHandler>();
  readonly statusHandlers = new Set<StatusHandler>();
  retry = 0;
  closedByUs = false;
  heartbeat: Timer | null = null;
  pollTimer: Timer | null = null;
  pollOk = false;
  cursor = -1;
  lastDot = '';
  private reconnectTimer: Timer | null = null;
  // A poll still under way is not asked again with the same cursor: ticks pass while it runs.
  // An answer that comes after its polling round ended (the socket opened meanwhile) still
  // has its events dispatched, since the socket's replay may not reach back that far; the
  // cursor and the status stay as the socket set them, and repeats are the store's to drop.
  // An answer belongs to the connection that asked for it: after close() (a reconnect to a
  // new address or with a new token) a poll still out to the old backend is dropped.
  private connection = 0;
  private pollRound = 0;
  private pollInFlight = false;

  connect(): void {
    const current = this.socket;
    if (current && (current.readyState === OPEN || current.readyState === CONNECTING)) return;
    this.socket = null;
    this.closedByUs = false;

    let socket: WebSocket;
    try {
      socket = new WebSocket(socketAddress(getBaseUrl(), bearerToken()));
    } catch (error) {
      this.scheduleReconnect(error instanceof Error ? error.message : String(error));
      return;
    }
    this.socket = socket;

    socket.onopen = () => {
      if (this.socket !== socket) return;
      this.retry = 0;
      this.stopPolling();
      this.emitStatus(true);
      this.startHeartbeat();
    };
    socket.onmessage = (message: MessageEvent) => {
      if (this.socket !== socket) return;
      let parsed: unknown;
      try {
        parsed = JSON.parse(String(message.data));
      } catch {
        return;
      }
      if (!parsed || typeof parsed !== 'object') return;
      const event = parsed as BackendEvent & { replay?: unknown; dot_status?: unknown };
      if (event.type === 'hello' && Array.isArray(event.replay)) {
        for (const replayed of event.replay as BackendEvent[]) this.dispatch(replayed);
        if (typeof event.dot_status === 'string' && event.dot_status !== '') this.dispatch(statusEvent(event.dot_status));
        return;
      }
      this.dispatch(event);
    };
    socket.onclose = () => {
      if (this.socket === socket) {
        this.stopHeartbeat();
        this.scheduleReconnect('connection closed');
      } else if (this.closedByUs && this.socket === null) {
        this.emitStatus(false);
      }
    };
    socket.onerror = () => {
      if (this.socket === socket && !this.pollOk) this.emitStatus(false, 'socket error');
    };
  }

  close(): void {
    this.closedByUs = true;
    this.connection += 1;
    this.stopHeartbeat();
    this.stopPolling();
    if (this.reconnectTimer !== null) {
      clearTimeout(this.reconnectTimer);
      this.reconnectTimer = null;
    }
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      try {
        socket.close();
      } catch {
        // A socket that cannot be closed is forgotten all the same.
      }
    }
  }

  onEvent(handler: EventHandler): () => void {
    this.handlers.add(handler);
    return () => {
      this.handlers.delete(handler);
    };
  }

  onStatus(handler: StatusHandler): () => void {
    this.statusHandlers.add(handler);
    return () => {
      this.statusHandlers.delete(handler);
    };
  }

  send(message: unknown): void {
    const socket = this.socket;
    if (socket && socket.readyState === OPEN) socket.send(JSON.stringify(message));
  }

  scheduleReconnect(reason: string): void {
    this.startPolling();
    this.retry = Math.min(this.retry + 1, maxRetry);
    const delay = reconnectDelay(this.retry);
    if (!this.pollOk) this.emitStatus(false, `${reason}; retrying in ${Math.round(delay / 1000)}s`);
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.connect();
    }, delay);
  }

  startPolling(): void {
    if (this.pollTimer !== null) return;
    this.pollTimer = setInterval(() => void this.poll(), pollMs);
    void this.poll();
  }

  stopPolling(): void {
    if (this.pollTimer !== null) {
      clearInterval(this.pollTimer);
      this.pollTimer = null;
    }
    this.pollRound += 1;
    this.pollInFlight = false;
    this.pollOk = false;
    this.cursor = -1;
    this.lastDot = '';
  }

  async poll(): Promise<void> {
    if (this.pollInFlight) return;
    const round = this.pollRound;
    const connection = this.connection;
    this.pollInFlight = true;
    let page: EventsPage;
    try {
      const response = await fetch(`${getBaseUrl()}/events?after=${this.cursor}`, { headers: authHeaders() });
      if (response.status < 200 || response.status > 299) throw new Error(`HTTP ${response.status}`);
      page = (await response.json()) as EventsPage;
      if (!page || typeof page !== 'object') throw new Error('not an events page');
    } catch {
      if (round !== this.pollRound) return;
      this.pollInFlight = false;
      if (this.pollOk) {
        this.pollOk = false;
        this.emitStatus(false, 'event stream unavailable');
      }
      return;
    }
    if (round !== this.pollRound) {
      if (connection === this.connection) this.dispatchAll(page.events);
      return;
    }
    this.pollInFlight = false;

    if (typeof page.after === 'number') this.cursor = page.after;
    this.dispatchAll(page.events);
    if (typeof page.dot_status === 'string' && page.dot_status !== '' && page.dot_status !== this.lastDot) {
      this.lastDot = page.dot_status;
      this.dispatch(statusEvent(page.dot_status));
    }
    if (!this.pollOk) {
      this.pollOk = true;
      this.emitStatus(true, 'live (HTTP polling)');
    }
  }

  startHeartbeat(): void {
    this.stopHeartbeat();
    this.heartbeat = setInterval(() => this.send({ type: 'ping' }), heartbeatMs);
  }

  stopHeartbeat(): void {
    if (this.heartbeat !== null) {
      clearInterval(this.heartbeat);
      this.heartbeat = null;
    }
  }

  private dispatchAll(events: unknown): void {
    if (Array.isArray(events)) for (const event of events as BackendEvent[]) this.dispatch(event);
  }

  dispatch(event: BackendEvent): void {
    for (const handler of [...this.handlers]) {
      try {
        handler(event);
      } catch (error) {
        console.error('event handler failed', error);
      }
    }
  }

  emitStatus(connected: boolean, detail?: string): void {
    for (const handler of [...this.statusHandlers]) {
      try {
        handler(connected, detail);
      } catch (error) {
        console.error('status handler failed', error);
      }
    }
  }
}

export const eventChannel = new EventChannel();
