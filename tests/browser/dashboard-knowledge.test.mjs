// The knowledge views in a plain browser against the fake backend: Activity shows the event
// log and, one refresh after switching, the raw trace; Skills runs one; Memory remembers,
// recalls and forgets; Identity saves a document, tests a call against the compiled rules and
// keeps canonical facts; the Guide lists the live tools and searches its topics.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { artifactPath, useStack } from './lib/harness.mjs';
import { openDashboard, requestsTo, section } from './lib/dashboard-page.mjs';

let app;
let backend;
let browser;
useStack({ backendEnv: { NIMRA_FAKE_TASK_STEP_MS: '40' } }, (s) => ({ app, backend, browser } = s));
beforeEach(async () => {
  await backend.control('reset');
  await backend.control('dashboard-reset');
});

test('Activity shows the persisted log and the live events, and the trace one refresh after switching', async () => {
  const { page, problems } = await openDashboard(browser, app.url, 'activity', { clock: true });
  await fetch(`${backend.base}/chat`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ message: 'What is on my calendar?', background: true, mode: 'agent' }),
  });
  // the live timeline follows the socket at once; the persisted one at the next refresh
  await page.locator('.timeline').nth(1).locator('.timeline__row', { hasText: 'completed — Task completed' }).waitFor({ timeout: 15000 });
  await page.clock.fastForward(4000);
  await page.locator('.timeline').first().locator('.timeline__row', { hasText: 'task_received — Received: What is on my calendar?' }).waitFor();
  const persisted = await page.locator('.timeline').first().locator('.timeline__row > span:last-child').allTextContents();
  assert.equal(persisted[0], 'task_received — Received: What is on my calendar?', 'the persisted log keeps its order');
  assert.ok(!persisted.some((t) => t.startsWith('dot_status')));
  assert.match(await page.locator('.skills__count').textContent(), /^showing \d+ of \d+$/);

  await page.getByRole('button', { name: 'Debug trace' }).click();
  assert.equal(await page.locator('pre.mono').textContent(), 'waiting for events…');
  assert.equal((await requestsTo(backend, 'GET', '/debug/trace')).length, 0);
  await page.clock.fastForward(4000);
  await page.locator('pre.mono', { hasText: 'task_received' }).waitFor();
  const [trace] = await requestsTo(backend, 'GET', '/debug/trace');
  assert.equal(trace.query.limit, '80');
  assert.match(await page.locator('.skills__count').textContent(), /^\d+ lines$/);
  const activity = await requestsTo(backend, 'GET', '/activity');
  assert.ok(activity.every((r) => r.query.limit === '200'));
  await page.screenshot({ path: artifactPath('dashboard-activity-trace.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

test('Skills runs one and reports its answer; a refused skill cannot run', async () => {
  const { page } = await openDashboard(browser, app.url, 'skills');
  const card = page.locator('.skill', { hasText: 'weekly-report' });
  await card.getByRole('button', { name: 'Run' }).click();
  await page.locator('.main > div > .notice', { hasText: 'Ran the skill “weekly-report” (fake).' }).waitFor();
  assert.equal((await requestsTo(backend, 'POST', '/skills/weekly-report/run')).length, 1);
  assert.equal(await page.locator('.skill', { hasText: 'exfiltrate' }).getByRole('button', { name: 'Run' }).isDisabled(), true);
  await card.getByRole('button', { name: 'Details' }).click();
  await card.locator('.skill__steps li', { hasText: 'Gather finished tasks' }).waitFor();
  await page.getByRole('button', { name: 'Needs review' }).click();
  assert.deepEqual(await page.locator('.skill__name').allTextContents(), ['tidy-downloads']);
  await page.close();
});

test('Memory remembers with importance 0.7, filters on the backend, recalls and forgets', async () => {
  const { page } = await openDashboard(browser, app.url, 'memory');
  await page.locator('.card', { hasText: 'Store' }).locator('.card__value', { hasText: 'memory (fake)' }).waitFor();
  await page.getByPlaceholder('e.g. The user prefers Python for backend work').fill('  Drinks green tea in the morning ');
  await page.getByRole('button', { name: 'Remember' }).click();
  await page.locator('.record__title', { hasText: 'Drinks green tea in the morning' }).waitFor();
  const [remembered] = await requestsTo(backend, 'POST', '/memory');
  assert.deepEqual(remembered.body, { content: 'Drinks green tea in the morning', importance: 0.7 });
  assert.equal(await page.locator('.skills__count').textContent(), '3 stored');

  await page.getByRole('button', { name: 'project' }).click();
  await page.locator('.skills__count', { hasText: '1 match' }).waitFor();
  await page.getByPlaceholder('Search what is stored…').fill('zzz');
  await page.locator('.main .notice', { hasText: 'Nothing remembered yet.' }).waitFor();
  const last = (await requestsTo(backend, 'GET', '/memory')).pop();
  assert.deepEqual(last.query, { type: 'project', search: 'zzz' });

  await page.getByPlaceholder('Query').fill('green tea');
  await page.getByRole('button', { name: 'Recall' }).click();
  const row = page.locator('.table tbody tr').first();
  await row.waitFor();
  assert.equal(await row.locator('td').first().textContent(), 'Drinks green tea in the morning');
  assert.match(await row.locator('td').nth(1).textContent(), /^\d\.\d{3}$/);
  assert.equal(await row.locator('td').nth(2).textContent(), 'similarity=1.00 recency=0.50 importance=0.70 task=0.00');
  assert.equal((await requestsTo(backend, 'GET', '/memory/recall'))[0].rawPath, '/memory/recall?q=green%20tea');

  await page.getByPlaceholder('Search what is stored…').fill('');
  await page.getByRole('button', { name: 'All types' }).click();
  await page.locator('.record', { hasText: 'Drinks green tea' }).getByRole('button', { name: 'Forget' }).click();
  await page.locator('.skills__count', { hasText: '2 stored' }).waitFor();
  await page.close();
});

test('Identity saves GENOME.md, recompiles, tests a call and keeps canonical facts', async () => {
  const { page, problems } = await openDashboard(browser, app.url, 'identity');
  await page.locator('.table tbody tr', { hasText: 'no-tax-uploads' }).waitFor();
  const editor = page.locator('textarea.text-input');
  await page.waitForFunction(() => document.querySelector('textarea.text-input')?.value.startsWith('# Genome'));
  const genome = await editor.inputValue();
  await editor.fill(genome.replace('- My tax documents stay on this machine.', '- My tax documents stay on this machine.\n- Keep Fridays meeting-free.'));
  await page.getByRole('button', { name: 'Save GENOME.md' }).click();
  await page.getByText('Saved. Your rules were recompiled immediately — no restart needed.').waitFor();
  await page.locator('.chip--muted', { hasText: 'Keep Fridays meeting-free.' }).waitFor();
  const [put] = await requestsTo(backend, 'PUT', '/identity/GENOME.md');
  assert.match(put.body.content, /Keep Fridays meeting-free/);
  await page.locator('.code-block', { hasText: 'Keep Fridays meeting-free.' }).waitFor();

  await page.getByRole('button', { name: 'Recompile' }).click();
  await page.getByText('Recompiled 2 rule(s).').waitFor();

  // the default call aims at the tax folder: the BLOCK rule fires
  await page.getByRole('button', { name: 'Test' }).click();
  const outcome = page.locator('.notice.notice--danger', { hasText: 'BLOCK' });
  await outcome.waitFor();
  assert.equal(await outcome.textContent(), 'BLOCK — fired no-tax-uploadsTax documents stay local');
  const [evaluated] = await requestsTo(backend, 'POST', '/interceptors/evaluate');
  assert.deepEqual(evaluated.body, { tool: 'fs_write', params: { path: '~/Documents/Tax/2025.pdf' } });
  await page.getByLabel('Tool name').fill('fs_read');
  await page.getByRole('button', { name: 'Test' }).click();
  await page.locator('.notice', { hasText: 'ALLOW No rule matched this call.' }).waitFor();

  await page.getByRole('button', { name: 'Working notes' }).click();
  await page.waitForFunction(() => document.querySelector('textarea.text-input')?.value.startsWith('# Working notes'));
  assert.equal(await editor.getAttribute('readonly'), '');
  assert.equal(await page.getByRole('button', { name: 'Save MEMORY.md' }).isDisabled(), true);

  await page.getByPlaceholder('State a fact you want never to have to repeat…').fill('Works from Lisbon');
  await page.getByPlaceholder('State a fact you want never to have to repeat…').press('Enter');
  await page.locator('.cap', { hasText: 'Works from Lisbon' }).waitFor();
  await page.locator('.chip--muted', { hasText: '2 resident' }).waitFor();
  const fact = page.locator('.cap', { hasText: 'Lives in Lisbon' });
  assert.equal(await fact.locator('.cap__detail.dim').textContent(), 'previous: Lives in Porto — moved in 2024');
  await fact.getByRole('button', { name: 'Pin' }).click();
  await fact.locator('.chip--ok', { hasText: 'pinned' }).waitFor();
  assert.deepEqual((await requestsTo(backend, 'POST', /^\/canonical\/[^/]+\/pin$/)).map((r) => r.query), [{ pinned: 'true' }]);
  await page.locator('.cap', { hasText: 'Works from Lisbon' }).getByRole('button', { name: 'Forget' }).click();
  await page.locator('.chip--muted', { hasText: '1 resident' }).waitFor();
  await page.screenshot({ path: artifactPath('dashboard-identity.png'), fullPage: true });
  assert.deepEqual(problems, []);
  await page.close();
});

test('the Guide lists the live tools and searches its topics', async () => {
  const { page } = await openDashboard(browser, app.url, 'guide');
  await page.locator('.guide__tools .chip', { hasText: 'shell_run · high' }).waitFor();
  assert.equal(await page.locator('.guide__tools .chip', { hasText: 'fs_write · medium' }).getAttribute('class'), 'chip chip--warn');
  assert.deepEqual(await page.locator('.guide__topic--open .guide__topic-title').allTextContents(), ['Chat — asking for things']);
  await page.getByPlaceholder(/Search the guide/).fill('voice');
  assert.equal(await page.locator('.guide__tools').count(), 0);
  const open = await page.locator('.guide__topic--open .guide__topic-title').allTextContents();
  assert.ok(open.includes('Talking instead of typing') && open.includes('Hearing answers read aloud'), open.join(', '));
  await page.getByPlaceholder(/Search the guide/).fill('qwertyuiop');
  await page.locator('.guide__topics .notice', { hasText: 'Nothing in the guide matches “qwertyuiop”.' }).waitFor();

  // without the tools the section is simply absent
  await backend.control('dashboard-fail', { method: 'GET', path: '/chat/tools' });
  await section(page, 'Overview');
  await section(page, 'Guide');
  await page.locator('.guide__quick').waitFor();
  assert.equal(await page.locator('.guide__tools').count(), 0);
  await page.close();
});
