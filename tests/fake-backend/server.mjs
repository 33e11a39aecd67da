#!/usr/bin/env node
// A stand-in for nimra-backend: the HTTP API and the event stream as the web application uses
// them, kept in memory. Development runs use it as the sidecar beside the shell; tests start it
// directly and read its request log.
//
//   node server.mjs [--host 127.0.0.1] [--port 8756]
//
// Environment: NIMRA_FAKE_LOG=<file> appends every request as one JSON line;
// NIMRA_FAKE_DELAY_MS=<n> waits before listening (a sidecar that is slow to open its port);
// NIMRA_FAKE_MULTI_USER=1 starts with accounts switched on; NIMRA_FAKE_SILENT=1 starts with the
// silence switch on (a backend that takes its connections but is slow to answer), until a test
// turns it off with POST /__fake/silence {"on": false}.
//
// Test controls (never blocked by the switches): POST /__fake/<name>, see controls below.

import http from 'node:http';
import { appendFileSync } from 'node:fs';
import { WebSocketServer } from 'ws';
import { createState, registerOperations } from './operations.mjs';

function argValue(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const host = argValue('--host', '127.0.0.1');
const port = Number(argValue('--port', '8756'));
const logFile = process.env.NIMRA_FAKE_LOG || '';

const switches = { refuseWebSocket: false, silent: process.env.NIMRA_FAKE_SILENT === '1' };
const requestLog = [];
const held = []; // responses held back while silent
const sockets = new Set();

const state = createState({ multiUser: process.env.NIMRA_FAKE_MULTI_USER === '1' });

// Events: one numbered list, pushed to every open socket and served to pollers.
function emitEvent(type, { task_id = '', message = '', data = {} } = {}) {
  const event = {
    type,
    task_id,
    message,
    data,
    timestamp: new Date().toISOString(),
    sequence: ++state.sequence,
  };
  state.events.push(event);
  if (state.events.length > 500) state.events.shift();
  if (type === 'dot_status' && typeof data.status === 'string') state.dotStatus = data.status;
  const text = JSON.stringify(event);
  for (const ws of sockets) if (ws.readyState === ws.OPEN) ws.send(text);
  return event;
}
state.emit = emitEvent;

function record(entry) {
  requestLog.push(entry);
  if (logFile) {
    try {
      appendFileSync(logFile, JSON.stringify(entry) + '\n');
    } catch {
      /* a log that cannot be written does not stop the fake */
    }
  }
}

function allowedOrigin(origin) {
  if (!origin) return '';
  if (origin === 'app://localhost') return origin;
  if (/^http:\/\/(127\.0\.0\.1|localhost)(:\d+)?$/.test(origin)) return origin;
  return '';
}

function corsHeaders(req) {
  const origin = allowedOrigin(req.headers.origin);
  if (!origin) return {};
  return {
    'Access-Control-Allow-Origin': origin,
    Vary: 'Origin',
    'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
    'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] || 'Content-Type, Authorization',
    'Access-Control-Max-Age': '600',
  };
}

const RAW = Symbol('raw');

function send(res, req, status, body) {
  const headers = { ...corsHeaders(req) };
  let payload = '';
  if (body && body[RAW] !== undefined) {
    headers['Content-Type'] = 'application/json';
    payload = body[RAW];
  } else if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    payload = JSON.stringify(body);
  }
  res.writeHead(status, headers);
  res.end(payload);
}

async function readBody(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const raw = Buffer.concat(chunks);
  if (raw.length === 0) return { raw, body: undefined };
  const type = req.headers['content-type'] || '';
  if (type.includes('application/json')) {
    try {
      return { raw, body: JSON.parse(raw.toString('utf8')) };
    } catch {
      return { raw, body: raw.toString('utf8') };
    }
  }
  if (type.startsWith('text/')) return { raw, body: raw.toString('utf8') };
  return { raw, body: { bytes: raw.length, type } };
}

const controls = {
  requests: () => requestLog,
  reset: () => {
    requestLog.length = 0;
    return { ok: true };
  },
  'refuse-websocket': (body) => {
    switches.refuseWebSocket = body?.on !== false;
    if (switches.refuseWebSocket) for (const ws of sockets) ws.terminate();
    return { ok: true };
  },
  silence: (body) => {
    switches.silent = body?.on !== false;
    if (!switches.silent) while (held.length) held.shift()();
    return { ok: true };
  },
  emit: (body) => emitEvent(body.type, body),
  state: () => ({ sockets: sockets.size, switches, dotStatus: state.dotStatus, sequence: state.sequence }),
};

const routes = [];
// A handler returns the JSON body for a 200, or reply(status, body) for anything else.
const REPLY = Symbol('reply');
const reply = (status, json) => ({ [REPLY]: true, status, json });
const api = {
  reply,
  // The backend's error answer.
  refuse: (status, code, message) => reply(status, { error: { code, message, recoverable: false } }),
  route(method, pattern, handler) {
    // pattern: "/tasks/:id" — a parameter matches one path segment, percent-decoded
    const names = [];
    const re = new RegExp(
      '^' +
        pattern.replace(/:[a-z_]+/gi, (m) => {
          names.push(m.slice(1));
          return '([^/]+)';
        }) +
        '$',
    );
    routes.push({ method, re, names, handler });
  },
  state,
  emit: emitEvent,
  // Route modules may add test controls under /__fake/<name>.
  control(name, handler) {
    controls[name] = handler;
  },
  // A route registrar whose operations a test can make fail by method and path, through the
  // control /__fake/<name>-fail ({ method, path, status, on }). `failing` is cleared by the
  // module's own reset.
  failableRoutes(name) {
    const failing = new Map(); // "METHOD path" -> status
    const route = (method, pattern, handler) =>
      api.route(method, pattern, (req) => {
        const path = pattern.replace(/:([a-z_]+)/gi, (_, param) => req.params[param]);
        const key = `${method} ${path}`;
        if (failing.has(key)) return api.refuse(failing.get(key), 'FAKE_FAILURE', `The fake backend was told to fail ${key}.`);
        return handler(req);
      });
    api.control(`${name}-fail`, (body = {}) => {
      const key = `${String(body.method ?? 'GET').toUpperCase()} ${body.path ?? ''}`;
      if (body.on === false) failing.delete(key);
      else failing.set(key, Number(body.status ?? 500));
      return { ok: true, failing: [...failing.keys()] };
    });
    return { route, failing };
  },
  guard: undefined,
  allowSocket: undefined,
  // A route module may reshape every successful answer (a test switch); raw(text) is a body
  // sent as it is, under the JSON content type.
  reshape: undefined,
  raw: (text) => ({ [RAW]: String(text) }),
};
registerOperations(api);

const server = http.createServer(async (req, res) => {
  const url = new URL(req.url, `http://${req.headers.host || 'localhost'}`);
  const { raw, body } = await readBody(req);

  if (url.pathname.startsWith('/__fake/')) {
    const control = controls[url.pathname.slice('/__fake/'.length)];
    if (!control) return send(res, req, 404, { detail: 'no such control' });
    // A control reads its settings from a JSON body; without one it would act on nothing.
    if (req.method === 'POST' && body === undefined) return send(res, req, 400, { detail: 'a control takes a JSON body' });
    try {
      return send(res, req, 200, control(body));
    } catch (err) {
      return send(res, req, 400, { detail: `bad control request: ${String(err && err.message ? err.message : err)}` });
    }
  }

  const entry = {
    method: req.method,
    path: url.pathname,
    query: Object.fromEntries(url.searchParams),
    rawPath: req.url,
    origin: req.headers.origin || '',
    authorization: req.headers.authorization || '',
    contentType: req.headers['content-type'] || '',
    body,
    bytes: raw.length,
    time: Date.now(),
  };
  if (req.method !== 'OPTIONS') record(entry);

  const answer = () => {
    if (req.method === 'OPTIONS') {
      res.writeHead(204, corsHeaders(req));
      return res.end();
    }
    // A route module may refuse requests before they reach their operation (accounts).
    const refusal = url.pathname.startsWith('/__') ? undefined : api.guard?.({ method: req.method, path: url.pathname, headers: req.headers });
    if (refusal) return send(res, req, refusal.status, refusal.json);
    for (const r of routes) {
      if (r.method !== req.method) continue;
      const m = r.re.exec(url.pathname);
      if (!m) continue;
      const params = {};
      try {
        r.names.forEach((n, i) => (params[n] = decodeURIComponent(m[i + 1])));
      } catch {
        return send(res, req, 400, { detail: `Malformed percent-escape in ${url.pathname}` });
      }
      try {
        const out = r.handler({ params, query: url.searchParams, body, headers: req.headers, raw });
        if (out && out[REPLY]) return send(res, req, out.status, out.json);
        return send(res, req, 200, api.reshape ? api.reshape(out) : out);
      } catch (err) {
        return send(res, req, 500, { detail: String(err && err.message ? err.message : err) });
      }
    }
    return send(res, req, 404, { detail: `Not Found: ${req.method} ${url.pathname}` });
  };
  if (switches.silent) held.push(answer);
  else answer();
});

const wss = new WebSocketServer({ noServer: true });
server.on('upgrade', (req, socket, head) => {
  const url = new URL(req.url, 'http://localhost');
  record({ method: 'WS', path: url.pathname, query: Object.fromEntries(url.searchParams), origin: req.headers.origin || '', time: Date.now() });
  if (switches.refuseWebSocket || url.pathname !== '/ws' || (api.allowSocket && !api.allowSocket(url))) {
    socket.end('HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n');
    return;
  }
  if (switches.silent) {
    held.push(() => socket.destroy());
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => {
    sockets.add(ws);
    ws.on('close', () => sockets.delete(ws));
    ws.on('message', (data) => {
      let msg;
      try {
        msg = JSON.parse(data.toString());
      } catch {
        return;
      }
      record({ method: 'WS-MESSAGE', path: '/ws', body: msg, time: Date.now() });
    });
    const hello = { type: 'hello', replay: state.events.slice(-20) };
    if (state.dotStatus) hello.dot_status = state.dotStatus;
    ws.send(JSON.stringify(hello));
  });
});

function listen() {
  server.listen(port, host, () => {
    process.stdout.write(`fake backend listening on http://${host}:${port}\n`);
  });
}

const delay = Number(process.env.NIMRA_FAKE_DELAY_MS || 0);
if (delay > 0) setTimeout(listen, delay);
else listen();

for (const sig of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  process.on(sig, () => {
    for (const ws of sockets) ws.terminate();
    server.close();
    process.exit(0);
  });
}
