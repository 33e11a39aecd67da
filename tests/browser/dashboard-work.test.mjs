// The work views in a plain browser against the fake backend: a task created in Tasks runs,
// is seen turning COMPLETED at the next refresh and pays its XP with a confetti burst; run,
// cancel and delete reach the backend; automations are created, paused and run; Overview reads
// the summary. The page's clock is Playwright's, so refresh intervals are jumped, not waited.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { artifactPath, useStack } from './lib/harness.mjs';
import { openDashboard, requestsTo, section } from './lib/dashboard-page.mjs';

let app;
let backend;
let browser;
useStack({ backendEnv: { NIMRA_FAKE_TASK_STEP_MS: '60' } }, (s) => ({ app, backend, browser } = s));
beforeEach(async () => {
  await backend.control('reset');
  await backend.control('dashboard-reset');
  await backend.control('pace', { ms: 60 });
});

async function taskStatus(id) {
  const tasks = await backend.control('tasks');
  return tasks.find((t) => t.id === id)?.status;
}

async function until(what, check, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('a task created in Tasks pays 25 XP and a burst when a refresh sees it complete', async () => {
  const { page, problems } = await openDashboard(browser, app.url, 'tasks', { clock: true });
  await page.locator('.main .notice', { hasText: 'No tasks yet.' }).waitFor();
  await page.getByPlaceholder('e.g. Prepare the weekly project report').fill('  Weekly report  ');
  await page.getByRole('button', { name: 'Create' }).click();
  await page.locator('.record__title', { hasText: 'Weekly report' }).waitFor();
  assert.equal(await page.getByPlaceholder('e.g. Prepare the weekly project report').inputValue(), '');
  const [created] = await requestsTo(backend, 'POST', '/tasks');
  assert.deepEqual(created.body, { title: 'Weekly report' });
  const id = (await backend.control('tasks')).find((t) => t.title === 'Weekly report').id;

  await until('the task to finish', async () => (await taskStatus(id)) === 'COMPLETED');
  assert.equal(await page.locator('.confetti').count(), 0);
  await page.clock.fastForward(4000);
  await page.locator('.record .status--COMPLETED').waitFor();
  await page.locator('.confetti .confetti__piece').first().waitFor();
  assert.equal(await page.locator('.confetti__piece').count(), 28);
  const progress = await page.evaluate(() => JSON.parse(localStorage.getItem('nimra.progress.v1')));
  assert.equal(progress.xp, 25);
  await page.screenshot({ path: artifactPath('dashboard-tasks.png') });

  // later refreshes pay nothing more
  await page.clock.fastForward(4000);
  await page.clock.fastForward(4000);
  assert.equal((await page.evaluate(() => JSON.parse(localStorage.getItem('nimra.progress.v1')))).xp, 25);

  await section(page, 'Overview');
  await page.locator('.level-card__title', { hasText: 'Rookie · 25 XP' }).waitFor();
  assert.equal(await page.locator('.level-card__hint').textContent(), '95 XP to Apprentice · finished tasks and completed research earn XP');
  assert.equal(await page.locator('.card', { hasText: 'Tasks today' }).locator('.card__value').textContent(), '1');
  assert.equal(await page.locator('.card', { hasText: 'Tasks today' }).locator('.subtle').textContent(), '0 open · 1 completed');
  assert.deepEqual(problems, []);
  await page.close();
});

test('run, cancel and delete reach the backend for the task they stand on', async () => {
  await backend.control('pace', { ms: 5000 });
  const { page } = await openDashboard(browser, app.url, 'tasks');
  await page.getByPlaceholder('e.g. Prepare the weekly project report').fill('Slow job');
  await page.getByPlaceholder('e.g. Prepare the weekly project report').press('Enter');
  const card = page.locator('.record', { hasText: 'Slow job' }).first();
  await card.waitFor();
  // tasks of earlier tests stay in the fake
  const before = await backend.control('tasks');
  const id = before.find((t) => t.title === 'Slow job').id;
  await card.getByRole('button', { name: 'Cancel' }).click();
  await page.locator('.record--danger .status--CANCELLED').waitFor();
  assert.equal(await page.locator('.record--danger').getByRole('button', { name: 'Cancel' }).isDisabled(), true);
  await page.locator('.record--danger').getByRole('button', { name: 'Run' }).click();
  await page.locator('.skills__count', { hasText: `${before.length + 1} tasks` }).waitFor();
  assert.equal(await page.locator('.record', { hasText: 'Slow job' }).count(), 2);
  await page.locator('.record--danger').getByRole('button', { name: 'Delete' }).click();
  await page.locator('.skills__count', { hasText: `${before.length} tasks` }).waitFor();
  assert.equal(await page.locator('.record--danger').count(), 0);
  assert.equal((await requestsTo(backend, 'POST', `/tasks/${id}/cancel`)).length, 1);
  assert.equal((await requestsTo(backend, 'POST', `/tasks/${id}/run`)).length, 1);
  assert.equal((await requestsTo(backend, 'DELETE', `/tasks/${id}`)).length, 1);
  await page.getByRole('button', { name: 'Failed' }).click();
  await page.locator('.notice', { hasText: 'Nothing matches this filter.' }).waitFor();
  await page.close();
});

test('automations: create from a preset, pause, run now and delete', async () => {
  const { page, problems } = await openDashboard(browser, app.url, 'automations');
  await page.locator('.record__title', { hasText: 'Weekly AI research' }).waitFor();
  assert.equal(await page.locator('.skills__count').textContent(), '2 scheduled');
  await page.getByPlaceholder('Name, e.g. Weekly AI research').fill(' Morning brief ');
  await page.locator('.chip-row .chip', { hasText: 'Every morning at 8 AM' }).click();
  await page.getByPlaceholder(/What should Nimra do each time/).fill('Summarise my calendar');
  await page.getByRole('button', { name: 'Create automation' }).click();
  await page.locator('.record__title', { hasText: 'Morning brief' }).waitFor();
  const [created] = await requestsTo(backend, 'POST', '/automations');
  assert.deepEqual(created.body, { name: 'Morning brief', schedule: '0 8 * * *', task: 'Summarise my calendar' });
  assert.equal(await page.getByPlaceholder('Cron (0 18 * * 5)').inputValue(), '0 8 * * *');

  // a schedule the backend refuses shows its message
  await page.getByPlaceholder('Cron (0 18 * * 5)').fill('every day');
  await page.getByPlaceholder('Name, e.g. Weekly AI research').fill('Bad one');
  await page.getByPlaceholder(/What should Nimra do each time/).fill('x');
  await page.getByRole('button', { name: 'Create automation' }).click();
  await page.locator('.notice--danger', { hasText: '“every day” is not a cron expression of five fields.' }).waitFor();

  const brief = page.locator('.record', { hasText: 'Morning brief' });
  await brief.getByRole('button', { name: 'Pause' }).click();
  await brief.getByRole('button', { name: 'Resume' }).waitFor();
  await brief.locator('.status--WAITING_USER', { hasText: 'paused' }).waitFor();
  await brief.getByRole('button', { name: 'Run now' }).click();
  await until('the run request', async () => (await requestsTo(backend, 'POST', /^\/automations\/[^/]+\/run$/)).length === 1);
  // no reload after Run now: the count on screen stays
  assert.match(await brief.locator('.record__meta').textContent(), /ran 0×/);
  await brief.getByRole('button', { name: 'Delete' }).click();
  await page.waitForFunction(() => ![...document.querySelectorAll('.record__title')].some((e) => e.textContent === 'Morning brief'));
  const patch = await requestsTo(backend, 'PATCH', /^\/automations\//);
  assert.deepEqual(patch.map((r) => r.body), [{ status: 'paused' }]);
  assert.equal((await requestsTo(backend, 'DELETE', /^\/automations\//)).length, 1);
  await page.screenshot({ path: artifactPath('dashboard-automations.png') });
  // the refused create answers 422; the store may look up a task an earlier test deleted
  // (its events are replayed to a new page)
  assert.deepEqual(problems.filter((p) => !p.startsWith('422 ') && !/^404 GET \S+\/tasks\//.test(p)), []);
  await page.close();
});
