// Tasks and Activity poll every four seconds; a backend that takes longer than that to answer
// still gets its lists shown, each answer as it comes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './lib/harness.mjs';

let app;
let backend;
let browser;
useStack((s) => ({ app, backend, browser } = s));

const answerDelayMs = 5500;

test('with every list answer slower than the poll, Tasks and Activity still show their lists', async (t) => {
  await backend.control('dashboard-reset');
  await fetch(`${backend.base}/tasks`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ title: 'A task from a slow backend' }),
  });
  await backend.control('dashboard-state', {
    activity: [{ id: 'a1', timestamp: '2025-01-01T10:00:00Z', event_type: 'completed', message: 'slow but done' }],
  });
  const page = await browser.newPage();
  t.after(() => page.close());
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  // Each list answer is held longer than the poll, so every answer finds a newer request out.
  await page.route(/:8756\/(tasks|activity)(\?|$)/, async (route) => {
    if (route.request().method() === 'GET') await new Promise((r) => setTimeout(r, answerDelayMs));
    await route.continue();
  });

  await page.goto(`${app.url}/index.html#/tasks`);
  await page.locator('.record__title').filter({ hasText: 'A task from a slow backend' }).waitFor({ timeout: 20000 });

  await page.locator('.sidebar__item').filter({ hasText: /^Activity/ }).click();
  await page.getByText('slow but done').waitFor({ timeout: 20000 });
  const persisted = await page.locator('.cards .card').first().locator('.card__value').textContent();
  assert.equal(persisted, '1');
  assert.deepEqual(problems, []);
});
