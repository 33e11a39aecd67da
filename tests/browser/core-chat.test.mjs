// The chat route in a plain browser against the fake backend: a message becomes a task whose
// progress arrives over /ws and fills in the answer, and a dropped socket is bridged by
// polling /events.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { artifactPath, useStack } from './lib/harness.mjs';

let app;
let backend;
let browser;
useStack({ backendEnv: { NIMRA_FAKE_TASK_STEP_MS: '120' } }, (s) => ({ app, backend, browser } = s));
beforeEach(async () => {
  await backend.control('reset');
  await backend.control('refuse-websocket', { on: false });
  await backend.control('pace', { ms: 120 });
});

async function openChat() {
  const page = await browser.newPage();
  const logs = [];
  page.on('console', (msg) => logs.push(msg.text()));
  page.on('pageerror', (err) => logs.push(`pageerror: ${err.message}`));
  await page.goto(`${app.url}/index.html#/chat`);
  await page.waitForSelector('.chat__sidebar-footer .chip--ok');
  return { page, logs };
}

async function send(page, text) {
  const box = page.getByPlaceholder('Message Nimra…');
  await box.fill(text);
  await box.press('Enter');
}

test('a message is followed from /chat through /ws events to the filled answer', async () => {
  const { page, logs } = await openChat();
  await send(page, 'What is the weather?');
  // the placeholder first, then the answer that the finished task carries
  await page.getByText('Nimra (fake) finished: What is the weather?').waitFor({ timeout: 15000 });
  const bubble = page.locator('.chat__message').filter({ hasText: 'Nimra (fake) finished' });
  assert.equal(await bubble.locator('.status').first().textContent(), 'COMPLETED');
  assert.ok((await bubble.locator('.plan__step').count()) >= 3, 'the plan with its steps is shown');
  await page.screenshot({ path: artifactPath('core-chat-answer.png') });

  const log = await backend.requests();
  const chat = log.find((r) => r.method === 'POST' && r.path === '/chat');
  assert.equal(chat.origin, app.url);
  assert.equal(chat.body.message, 'What is the weather?');
  assert.equal(chat.body.background, true);
  assert.equal(chat.body.source, 'desktop');
  assert.deepEqual(chat.body.context, { screen: false, region: null, image: null, attachments: [] });
  assert.ok(log.some((r) => r.method === 'WS' && r.path === '/ws'), 'the page opened the event socket');
  const taskFetches = log.filter((r) => r.method === 'GET' && r.path.startsWith('/tasks/'));
  assert.ok(taskFetches.length >= 1, 'the finished task was fetched');
  assert.ok(!log.some((r) => r.path === '/events'), 'no polling while the socket is up');
  assert.deepEqual(logs.filter((l) => /pageerror|ws:\/\//.test(l)), []);
  await page.close();
});

test('a dropped WebSocket is bridged by polling until the answer is in', async () => {
  await backend.control('pace', { ms: 400 });
  const { page } = await openChat();
  // Every copy of an event that reaches the page, by type and task: from polls and from the
  // socket's hello replay.
  const delivered = [];
  const note = (events) => {
    for (const e of events ?? []) delivered.push(`${e.type} ${e.task_id} ${e.sequence}`);
  };
  page.on('response', async (response) => {
    if (new URL(response.url()).pathname !== '/events') return;
    note((await response.json().catch(() => ({}))).events);
  });
  page.on('websocket', (ws) =>
    ws.on('framereceived', ({ payload }) => {
      const message = JSON.parse(String(payload));
      note(message.type === 'hello' ? message.replay : [message]);
    }),
  );
  await send(page, 'Summarise my notes');
  await page.getByText("Started in the background — I'll notify you when it's done.").waitFor();
  // the socket drops and cannot come back while the task runs
  await backend.control('refuse-websocket', { on: true });
  await page.waitForFunction(() => document.querySelector('.chat__sidebar-footer .chip')?.getAttribute('title') === 'live (HTTP polling)', null, {
    timeout: 10000,
  });
  const answer = 'Nimra (fake) finished: Summarise my notes';
  await page.getByText(answer).waitFor({ timeout: 20000 });
  const log = await backend.requests();
  const polls = log.filter((r) => r.path === '/events');
  assert.ok(polls.length >= 1, 'the page polled /events');
  assert.equal(polls[0].query.after, '-1');
  // a poll never repeats its cursor while one is out, and each asks after the last one seen
  const cursors = polls.map((r) => Number(r.query.after));
  for (let i = 1; i < cursors.length; i += 1) assert.ok(cursors[i] >= cursors[i - 1], `cursors ${cursors}`);

  // the socket comes back: polling stops, and its hello replays the task's completion
  await backend.control('refuse-websocket', { on: false });
  await page.waitForFunction(() => document.querySelector('.chat__sidebar-footer .chip')?.getAttribute('title') === 'connected', null, {
    timeout: 20000,
  });
  const task = (await backend.control('tasks')).find((t) => t.answer === answer);
  assert.ok(task, 'the fake backend ran the task');
  const completions = () => delivered.filter((d) => d.startsWith(`completed ${task.id} `));
  for (let waited = 0; completions().length < 2; waited += 100) {
    assert.ok(waited < 10000, `the completion reached the page twice: ${completions()}`);
    await page.waitForTimeout(100);
  }
  assert.equal(new Set(completions()).size, 1, 'the copies are one event');
  await page.waitForTimeout(1000);
  // the answer is written once, not once per replayed or polled copy of its events: one fetch
  // of the finished task, one bubble holding exactly the answer
  const fetches = (await backend.requests()).filter((r) => r.method === 'GET' && r.path === `/tasks/${task.id}`);
  assert.equal(fetches.length, 1, 'the finished task is fetched once');
  assert.equal(await page.locator('.chat__bubble-text').getByText(answer, { exact: true }).count(), 1);
  assert.equal(await page.getByText(answer).count(), 1);
  assert.equal(await page.locator('.chat__message').count(), 2);

  // with the socket up, polling has stopped
  const settled = (await backend.requests()).filter((r) => r.path === '/events').length;
  await page.waitForTimeout(3000);
  assert.equal((await backend.requests()).filter((r) => r.path === '/events').length, settled);
  await page.close();
});

test('Stop sends the kill request for the active task', async () => {
  await backend.control('pace', { ms: 1500 });
  const { page } = await openChat();
  await send(page, 'A long job');
  await page.getByText("Started in the background — I'll notify you when it's done.").waitFor();
  await page.getByTitle('Stop the active task').click();
  await page.getByText('Stopped by you.').waitFor({ timeout: 10000 });
  const log = await backend.requests();
  const chatAnswerTask = log.find((r) => r.path === '/security/kill');
  assert.match(chatAnswerTask.query.task_id, /^task_/);
  await page.close();
});
