// Every window and every section against a backend whose answers carry wrong types (texts as
// objects or numbers, numbers as texts, null lists, emptied objects, bodies that are not
// JSON): each view still shows itself, no backend value reaches the page as "[object Object]"
// or as a wrong-typed number, and no view falls back to its error notice.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { artifactPath, useStack } from './lib/harness.mjs';

let app;
let backend;
let browser;
useStack({ backendEnv: { NIMRA_FAKE_TASK_STEP_MS: '40' } }, (s) => ({ app, backend, browser } = s));

const kinds = ['texts-as-objects', 'texts-as-numbers', 'numbers-as-texts', 'null-lists', 'null-entries', 'empty-objects', 'not-json'];

// [section id, sidebar label, the view's heading]
const dashboardSections = [
  ['guide', 'Guide', 'How Nimra works'],
  ['overview', 'Overview', 'Nimra'],
  ['tasks', 'Tasks', 'Tasks'],
  ['automations', 'Automations', 'Automations'],
  ['approvals', 'Approvals', 'Approvals'],
  ['memory', 'Memory', 'Memory'],
  ['identity', 'Identity', 'Identity'],
  ['skills', 'Skills', 'Skills'],
  ['activity', 'Activity', 'Activity'],
  ['security', 'Security', 'Security'],
  ['doctor', 'Doctor', 'Doctor'],
  ['settings', 'Settings', 'Settings'],
];
const chatSections = dashboardSections.filter(([id]) => id !== 'identity' && id !== 'doctor');

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// A task that waits for an approval stays in progress, so Overview's "In progress" list and
// the pending approval are read from every damaged summary too. Asked with whole answers.
async function ensureWaitingTask() {
  if ((await backend.control('tasks')).some((t) => t.status === 'WAITING_APPROVAL')) return;
  const started = await fetch(`${backend.base}/chat`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ message: 'delete the old downloads', background: true }),
  });
  assert.equal(started.status, 200);
  for (let i = 0; i < 100; i++) {
    if ((await backend.control('tasks')).some((t) => t.status === 'WAITING_APPROVAL')) return;
    await pause(50);
  }
  assert.fail('the task never came to wait for its approval');
}

async function openPage(route) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  page.on('console', (msg) => {
    if (msg.type() === 'error' && /not valid as a React child|The above error occurred/.test(msg.text())) problems.push(msg.text());
  });
  await page.goto(`${app.url}/index.html#/${route}`);
  return { page, problems };
}

/** What is wrong with the part of the page under `scope`, as a list of texts. */
async function faults(page, scope, problems) {
  const found = await page.evaluate((selector) => {
    const root = document.querySelector(selector);
    if (!root) return [`${selector} is not on the page`];
    const text = root.textContent ?? '';
    const out = [];
    if (text.includes('[object Object]')) out.push('shows [object Object]');
    // "many" is the damaged number: shown, it means a number was taken as it came.
    if (/\bmany\b/.test(text)) out.push('shows a text where a number belongs');
    if (/\bNaN\b/.test(text)) out.push('shows NaN');
    if (root.querySelector('[data-view-failed]')) out.push(`falls back: ${root.querySelector('[data-view-failed]').textContent}`);
    return out;
  }, scope);
  return [...found, ...problems.splice(0)];
}

for (const kind of kinds) {
  // The switch is the backend's, so the kinds run one after the other; the windows of one kind
  // are walked side by side.
  describe(`answers with ${kind}`, { concurrency: true }, () => {
    before(async () => {
      await backend.control('damage', { kind: '' });
      await backend.control('dashboard-reset');
      await ensureWaitingTask();
      await backend.control('damage', { kind });
    });

    test('every dashboard section shows itself', async (t) => {
      const { page, problems } = await openPage('guide');
      t.after(() => page.close());
      await page.waitForSelector('.dashboard .sidebar');
      const wrong = {};
      for (const [id, label, heading] of dashboardSections) {
        const entry = page.locator('.sidebar__item').filter({ hasText: new RegExp(`^${label}`) });
        if (!(await entry.click({ timeout: 15000 }).then(() => true, () => false))) {
          wrong[id] = ['the sidebar is gone', ...problems.splice(0)];
          continue;
        }
        await page.locator('main.main').getByRole('heading', { name: heading, exact: true }).first().waitFor({ timeout: 5000 }).catch(() => undefined);
        await pause(300); // the view's loads answer (the fake is local and quick)
        const seen = await faults(page, 'main.main', problems);
        const shown = await page.locator('main.main').getByRole('heading', { name: heading, exact: true }).count();
        if (shown === 0) seen.push(`no heading "${heading}"`);
        if (seen.length > 0) wrong[id] = seen;
      }
      if (Object.keys(wrong).length > 0) await page.screenshot({ path: artifactPath(`damaged-${kind}-dashboard.png`) });
      assert.deepEqual(wrong, {});
    });

    test('the chat window, its sections, the panel and the dot show themselves', async (t) => {
      const wrong = {};
      const chat = await openPage('chat');
      t.after(() => chat.page.close());
      await chat.page.waitForSelector('.chat .chat__composer textarea', { timeout: 10000 }).catch(() => undefined);
      const box = chat.page.locator('.chat__composer textarea');
      if ((await box.count()) > 0) {
        await box.fill('Damaged, but still here?');
        await box.press('Enter');
        await chat.page.locator('.chat__message--user').waitFor({ timeout: 5000 }).catch(() => undefined);
        await chat.page.locator('.chat__message:not(.chat__message--user) .status').first().waitFor({ timeout: 5000 }).catch(() => undefined);
        await pause(800); // the task's events and its refresh
        if ((await chat.page.locator('.chat__message').count()) < 2) (wrong.chat ??= []).push('no conversation shown');
      } else {
        (wrong.chat ??= []).push('no composer');
      }
      const seen = await faults(chat.page, '#root', chat.problems);
      if (seen.length > 0) (wrong.chat ??= []).push(...seen);
      for (const [id, label, heading] of chatSections) {
        const entry = chat.page.locator('.chat__nav-item').filter({ hasText: new RegExp(`^${label}`) });
        if (!(await entry.click({ timeout: 15000 }).then(() => true, () => false))) {
          wrong[`chat/${id}`] = ['the sidebar is gone', ...chat.problems.splice(0)];
          continue;
        }
        await chat.page.locator('.chat__section-body').getByRole('heading', { name: heading, exact: true }).first().waitFor({ timeout: 5000 }).catch(() => undefined);
        await pause(250);
        const inSection = await faults(chat.page, '.chat__section-view', chat.problems);
        if ((await chat.page.locator('.chat__section-body').getByRole('heading', { name: heading, exact: true }).count()) === 0) {
          inSection.push(`no heading "${heading}"`);
        }
        if (inSection.length > 0) wrong[`chat/${id}`] = inSection;
        await chat.page.getByRole('button', { name: '← Chat' }).click({ timeout: 15000 }).catch(() => undefined);
      }
      if (Object.keys(wrong).length > 0) await chat.page.screenshot({ path: artifactPath(`damaged-${kind}-chat.png`) });

      for (const [route, ready] of [
        ['panel', '.panel'],
        ['dot', '.dot'],
      ]) {
        const { page, problems } = await openPage(route);
        t.after(() => page.close());
        await page.waitForSelector(ready, { timeout: 5000 }).catch(() => undefined);
        await pause(500);
        const found = await faults(page, ready, problems);
        if (found.length > 0) wrong[route] = found;
      }
      assert.deepEqual(wrong, {});
    });
  });
}
