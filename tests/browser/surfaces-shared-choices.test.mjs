// One choice holds in every window: the windows are pages of one origin sharing one storage.
// The mode and Shadow chosen in the chat are those of the panel's questions, Shadow is read
// from the backend by a window that opens later, and a token saved in the dashboard's Settings
// reconnects every window's channel with it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './lib/harness.mjs';
import { backendRequests, waitFor, watchProblems } from './lib/surfaces-page.mjs';

const stack = useStack({ backendEnv: { NIMRA_FAKE_TASK_STEP_MS: '60' } }, () => undefined);

async function open(context, route, ready) {
  const page = await context.newPage({ viewport: { width: 1100, height: 760 } });
  const problems = watchProblems(page);
  await page.goto(`${stack.app.url}/index.html#/${route}`);
  await page.locator(ready).waitFor();
  return { page, problems };
}

const openChat = (context) => open(context, 'chat', '.chat__sidebar-footer .chip--ok');
const openPanel = (context) => open(context, 'panel', '.panel__header .chip--ok');

test('Ask and Shadow chosen in the chat are the mode and Shadow of the panel\'s question', async () => {
  await stack.backend.control('reset');
  const context = await stack.browser.newContext();
  try {
    const chat = await openChat(context);
    const panel = await openPanel(context);
    assert.equal(await panel.page.getByText(/^Shadow mode: /).textContent(), 'Shadow mode: off');

    await chat.page.locator('.segmented__item', { hasText: /^Ask$/ }).click();
    await chat.page.getByRole('button', { name: /^Shadow off$/ }).click();
    await chat.page.getByRole('button', { name: /^Shadow on$/ }).waitFor();
    await panel.page.getByText('Shadow mode: on').waitFor();

    const box = panel.page.locator('.composer textarea');
    await box.fill('Clean up my Downloads folder');
    await box.press('Enter');
    const [question] = await waitFor(() => backendRequests(stack.backend, 'POST', '/chat').then((r) => r.length && r), {
      what: 'the panel\'s question',
    });
    assert.equal(question.body.message, 'Clean up my Downloads folder');
    assert.equal(question.body.mode, 'ask');
    assert.equal(question.body.shadow, true);

    // A window that opens later (or after a restart) reads Shadow from the backend.
    const late = await stack.browser.newContext();
    try {
      const again = await openPanel(late);
      await again.page.getByText('Shadow mode: on').waitFor();
      assert.deepEqual(again.problems, []);
    } finally {
      await late.close();
    }
    // And Shadow turned off in the panel is off in the chat.
    await panel.page.getByText('Shadow mode: on').click();
    await chat.page.getByRole('button', { name: /^Shadow off$/ }).waitFor();
    assert.deepEqual(chat.problems, []);
    assert.deepEqual(panel.problems, []);
  } finally {
    await context.close();
  }
});

test('a token saved in Settings reconnects every window with it', async () => {
  await stack.backend.control('reset');
  const context = await stack.browser.newContext();
  try {
    const chat = await openChat(context);
    const panel = await openPanel(context);
    const dashboard = await open(context, 'settings', '.dashboard .sidebar__footer .chip--ok');
    const before = (await backendRequests(stack.backend, 'WS', '/ws')).length;
    assert.ok(before >= 3);
    const saved = Date.now();
    await dashboard.page.getByLabel('Access token').fill('hf_every_window');
    await dashboard.page.getByRole('button', { name: 'Save token' }).click();
    const sockets = await waitFor(
      async () => {
        const after = (await backendRequests(stack.backend, 'WS', '/ws')).filter((r) => r.time >= saved);
        return after.length >= 3 && after;
      },
      { what: 'three windows reconnecting' },
    );
    await new Promise((r) => setTimeout(r, 500)); // no further socket comes without the token
    const after = (await backendRequests(stack.backend, 'WS', '/ws')).filter((r) => r.time >= saved);
    assert.equal(after.length, 3, JSON.stringify(after));
    assert.deepEqual(sockets.map((s) => s.query.access_token), ['hf_every_window', 'hf_every_window', 'hf_every_window']);
    // The other windows' requests carry it too.
    await chat.page.locator('.chat__sidebar-footer .chip--ok').waitFor();
    await panel.page.locator('.panel__header .chip--ok').waitFor();
    for (const { problems } of [chat, panel, dashboard]) assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
