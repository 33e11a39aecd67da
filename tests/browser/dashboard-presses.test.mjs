// Real double presses in the dashboard: a double click on a skill's "Delete" deletes nothing
// (its second click lands on "Confirm delete" and is no answer), and a double click on a run
// or on "State it", or a double Enter, sends one request while the first is out.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './lib/harness.mjs';
import { openDashboard, requestsTo } from './lib/dashboard-page.mjs';

let app;
let backend;
let browser;
useStack({ backendEnv: { NIMRA_FAKE_TASK_STEP_MS: '60' } }, (s) => ({ app, backend, browser } = s));
beforeEach(async () => {
  await backend.control('reset');
  await backend.control('dashboard-reset');
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Holds the page's requests to `pattern` for `ms`, so a second press comes while one is out. */
function slow(page, pattern, ms = 600) {
  return page.route(pattern, async (route) => {
    await sleep(ms);
    await route.continue();
  });
}

test('a double click on a skill\'s Delete deletes nothing; a click of its own then does', async () => {
  const { page, problems } = await openDashboard(browser, app.url, 'skills');
  const card = page.locator('.skill', { has: page.locator('.skill__name', { hasText: /^weekly-report$/ }) });
  await card.getByRole('button', { name: 'Delete' }).dblclick();
  await card.getByRole('button', { name: 'Confirm delete' }).waitFor();
  await sleep(800); // also past the double-click time, so the next click is one of its own
  assert.deepEqual(await requestsTo(backend, 'DELETE', /^\/skills\//), []);
  await card.getByRole('button', { name: 'Confirm delete' }).click();
  await page.getByText('Deleted “weekly-report”.').waitFor();
  assert.deepEqual((await requestsTo(backend, 'DELETE', /^\/skills\//)).map((r) => r.path), ['/skills/weekly-report']);
  assert.deepEqual(problems, []);
});

test('a double click on Run now runs the automation once', async () => {
  const { page, problems } = await openDashboard(browser, app.url, 'automations');
  await slow(page, '**/automations/*/run');
  const record = page.locator('.record', { hasText: 'Weekly AI research' });
  await record.getByRole('button', { name: 'Run now' }).dblclick();
  await sleep(1000);
  assert.equal((await requestsTo(backend, 'POST', /^\/automations\/[^/]+\/run$/)).length, 1);
  assert.equal(await record.getByRole('button', { name: 'Run now' }).isDisabled(), false);
  assert.deepEqual(problems, []);
});

test('a double click on a task\'s Run starts one run', async () => {
  await fetch(`${backend.base}/tasks`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"title":"Pressed twice"}' });
  const { page, problems } = await openDashboard(browser, app.url, 'tasks');
  await slow(page, '**/tasks/*/run');
  const record = page.locator('.record', { hasText: 'Pressed twice' });
  await record.getByRole('button', { name: 'Run' }).dblclick();
  await sleep(1000);
  assert.equal((await requestsTo(backend, 'POST', /^\/tasks\/[^/]+\/run$/)).length, 1);
  assert.deepEqual(problems, []);
});

test('State it, double-clicked or entered twice, states the fact once', async () => {
  const { page, problems } = await openDashboard(browser, app.url, 'identity');
  await slow(page, '**/canonical');
  const field = page.getByPlaceholder(/^State a fact/);
  await field.fill('I take my tea without sugar');
  await page.getByRole('button', { name: 'State it' }).dblclick();
  await sleep(1000);
  await field.fill('I work from Lisbon');
  await field.press('Enter');
  await field.press('Enter');
  await sleep(1000);
  const stated = await requestsTo(backend, 'POST', '/canonical');
  assert.deepEqual(stated.map((r) => r.body.content), ['I take my tea without sugar', 'I work from Lisbon']);
  assert.deepEqual(problems, []);
});
