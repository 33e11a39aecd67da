// The fake backend itself: malformed requests get an error answer and leave it serving.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startFakeBackend } from './lib/harness.mjs';

let backend;

before(async () => {
  backend = await startFakeBackend();
});
after(async () => {
  await backend?.stop();
});

const alive = async () => assert.equal((await fetch(`${backend.base}/health`)).status, 200, 'the fake backend still serves');

test('a malformed percent-escape in a path parameter answers 400', async () => {
  for (const [method, path] of [
    ['GET', '/tasks/%E0%A4%A'],
    ['GET', '/tasks/%zz'],
    ['DELETE', '/tasks/%'],
    ['POST', '/approvals/%C0%80'],
  ]) {
    const res = await fetch(`${backend.base}${path}`, { method, headers: { 'Content-Type': 'application/json' }, body: method === 'POST' ? '{}' : undefined });
    assert.equal(res.status, 400, `${method} ${path}`);
    assert.match((await res.json()).detail, /percent-escape/);
    await alive();
  }
  // a well-formed escape still reaches its operation
  assert.equal((await fetch(`${backend.base}/tasks/no%20such%20task`)).status, 404);
});

test('a control POST without a body answers 400, with one it still works', async () => {
  for (const name of ['emit', 'refuse-websocket', 'requests']) {
    const res = await fetch(`${backend.base}/__fake/${name}`, { method: 'POST' });
    assert.equal(res.status, 400, name);
    assert.equal((await res.json()).detail, 'a control takes a JSON body');
    await alive();
  }
  // a body the control cannot use is refused too, rather than ending the process
  const bad = await fetch(`${backend.base}/__fake/emit`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: 'null' });
  assert.equal(bad.status, 400);
  await alive();
  const emitted = await backend.control('emit', { type: 'dot_status', data: { status: 'THINKING' } });
  assert.equal(emitted.type, 'dot_status');
  assert.equal((await backend.control('state')).dotStatus, 'THINKING');
});
