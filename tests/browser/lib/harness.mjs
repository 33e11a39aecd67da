// Shared pieces of the browser tests: a static server for the built app, the fake backend, and
// Chromium through playwright-core.
import http from 'node:http';
import { after, before } from 'node:test';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, existsSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

const dist = process.env.NIMRA_WEB_DIST ?? 'dist';
const sourceDir = process.env.NIMRA_SOURCE_DIR ?? process.cwd();
export const artifacts = process.env.NIMRA_ARTIFACTS ?? join(sourceDir, 'build', 'test-artifacts');

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
};

/** Serves the built app on a free loopback port; resolves to { url, close }. */
export function serveApp() {
  const server = http.createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    const file = join(dist, path === '/' ? 'index.html' : path);
    if (!file.startsWith(dist) || !existsSync(file)) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

/** Starts the fake backend on 127.0.0.1:8756; resolves once it listens. */
export function startFakeBackend(env = {}) {
  const child = spawn('node', [join(sourceDir, 'tests/fake-backend/server.mjs'), '--port', '8756'], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const base = 'http://127.0.0.1:8756';
  const control = async (name, body) => {
    const res = await fetch(`${base}/__fake/${name}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body ?? {}),
    });
    return res.json();
  };
  return new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`fake backend exited with ${code}`)));
    child.stdout.on('data', (chunk) => {
      if (String(chunk).includes('listening')) {
        resolve({
          base,
          control,
          requests: () => control('requests'),
          stop: () =>
            new Promise((r) => {
              child.removeAllListeners('exit');
              child.once('exit', r);
              child.kill('SIGTERM');
            }),
        });
      }
    });
  });
}

/** Launches Debian's Chromium headless with a fresh profile; `args` are added to the usual ones. */
export async function launchBrowser({ args = [] } = {}) {
  // playwright gives every launch a fresh temporary profile of its own.
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...args,
    ],
  });
}

export function artifactPath(name) {
  mkdirSync(artifacts, { recursive: true });
  return join(artifacts, name);
}

/**
 * The built app, the fake backend and Chromium for one test file: started before its tests and
 * stopped after them, however they ended. `ready` receives them once they run.
 */
export function useStack(options, ready) {
  if (typeof options === 'function') [options, ready] = [{}, options];
  const stack = {};
  before(async () => {
    stack.app = await serveApp();
    stack.backend = await startFakeBackend(options.backendEnv ?? {});
    stack.browser = await launchBrowser(options.browser);
    ready(stack);
  });
  after(async () => {
    await stack.browser?.close();
    await stack.backend?.stop();
    await stack.app?.close();
  });
  return stack;
}
