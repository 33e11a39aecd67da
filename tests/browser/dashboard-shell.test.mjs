// The dashboard route in a plain browser against the fake backend: every section loads with no
// page error or failed request, the sidebar and the hash select sections, the approvals badge
// follows the backend, and the chat window hosts the same views.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { artifactPath, useStack } from './lib/harness.mjs';
import { openDashboard, section } from './lib/dashboard-page.mjs';

let app;
let backend;
let browser;
useStack({ backendEnv: { NIMRA_FAKE_TASK_STEP_MS: '100' } }, (s) => ({ app, backend, browser } = s));
beforeEach(async () => {
  await backend.control('reset');
  await backend.control('dashboard-reset');
});

const labels = ['Guide', 'Overview', 'Tasks', 'Automations', 'Approvals', 'Memory', 'Identity', 'Skills', 'Activity', 'Security', 'Doctor', 'Settings'];
const headings = {
  Guide: 'How Nimra works',
  Overview: 'Nimra',
  Tasks: 'Tasks',
  Automations: 'Automations',
  Approvals: 'Approvals',
  Memory: 'Memory',
  Skills: 'Skills',
  Activity: 'Activity',
  Security: 'Security',
  Doctor: 'Doctor',
  Settings: 'Settings',
};

test('every section loads from the sidebar, with its hash, and nothing fails', async () => {
  const { page, problems } = await openDashboard(browser, app.url);
  assert.deepEqual(await page.locator('.sidebar__item').allTextContents(), labels);
  assert.equal(await page.locator('.sidebar__item--active').textContent(), 'Overview');
  for (const label of labels) {
    await section(page, label);
    assert.equal(await page.locator('.sidebar__item--active').textContent(), label);
    assert.equal(await page.evaluate(() => location.hash), `#/${label.toLowerCase()}`);
    if (headings[label]) {
      await page.locator('.main h1', { hasText: headings[label] }).first().waitFor();
    } else if (label === 'Identity') {
      await page.locator('.main .card h2', { hasText: 'Identity' }).waitFor();
      await page.locator('.main .chip--muted', { hasText: 'My tax documents stay on this machine.' }).waitFor();
    }
    assert.equal(await page.locator('.main > *').count(), 1, `${label}: one view in the main area`);
  }
  // every view's first load reached the backend (the Settings view loads step by step)
  await page.locator('.main .keys__row').first().waitFor();
  const log = await backend.requests();
  for (const path of ['/dashboard', '/tasks', '/automations', '/approvals', '/memory', '/memory/stats', '/identity', '/interceptors', '/canonical', '/identity/GENOME.md', '/skills', '/activity', '/chat/tools', '/security/status', '/doctor', '/settings/keys']) {
    assert.ok(log.some((r) => r.method === 'GET' && r.path === path), `GET ${path}`);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('a typed hash and the back button select sections; the window route shows Overview', async () => {
  const { page, problems } = await openDashboard(browser, app.url, 'skills');
  assert.equal(await page.locator('.sidebar__item--active').textContent(), 'Skills');
  await page.evaluate(() => {
    location.hash = '#memory';
  });
  await page.locator('.main h1', { hasText: 'Memory' }).waitFor();
  await page.goBack();
  await page.locator('.main h1', { hasText: 'Skills' }).waitFor();
  // "dashboard" is the window's own route, no section: Overview
  await page.evaluate(() => {
    location.hash = '#/dashboard';
  });
  await page.waitForFunction(() => document.querySelector('.sidebar__item--active')?.textContent === 'Overview');
  await page.locator('.main h1', { hasText: 'Nimra' }).waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});

test('the approvals badge follows the backend, and approving clears it', async () => {
  const { page } = await openDashboard(browser, app.url, 'approvals');
  const entry = page.locator('.sidebar__item', { hasText: /^Approvals/ });
  assert.equal(await entry.locator('.chip').count(), 0);
  // a risky request from elsewhere (another window) stops for approval
  await fetch(`${backend.base}/chat`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ message: 'delete my old downloads', background: true, mode: 'agent' }),
  });
  await entry.locator('.chip.chip--warn', { hasText: '1' }).waitFor({ timeout: 15000 });
  await page.locator('.main .approval').waitFor();
  await page.screenshot({ path: artifactPath('dashboard-approvals-pending.png') });
  await page.locator('.main .approval button.primary', { hasText: 'Approve' }).click();
  await page.locator('.main .notice', { hasText: 'Nothing is waiting for approval.' }).waitFor();
  assert.equal(await entry.locator('.chip').count(), 0);
  await page.locator('.main .record .status--COMPLETED', { hasText: 'APPROVED' }).waitFor();
  assert.equal(await page.locator('.main .skills__count').textContent(), '1 decision');
  await page.close();
});

test('backend text is shown as text, and ids go into paths as one encoded segment', async () => {
  const hostile = '<img src=x onerror="window.__owned=1">';
  await backend.control('dashboard-state', {
    memories: [{ id: '../skills', content: hostile, type: 'fact', importance: 0.5, created_at: '2025-01-01T10:00:00Z' }],
    skills: [{ name: 'a/b?c', description: hostile, required_tools: [], workflow: [], scan_status: 'clean' }],
  });
  const { page } = await openDashboard(browser, app.url, 'memory');
  await page.locator('.record__title', { hasText: hostile }).waitFor();
  await page.locator('.record button', { hasText: 'Forget' }).click();
  await page.locator('.main .notice', { hasText: 'Nothing remembered yet.' }).waitFor();
  await section(page, 'Skills');
  await page.locator('.skill__desc', { hasText: hostile }).waitFor();
  await page.locator('.skill button', { hasText: 'Delete' }).click();
  await page.locator('.skill button.danger', { hasText: 'Confirm delete' }).click();
  await page.locator('.main .notice', { hasText: 'Deleted “a/b?c”.' }).waitFor();
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  assert.equal(await page.locator('.main img').count(), 0);
  const log = await backend.requests();
  const deletes = log.filter((r) => r.method === 'DELETE').map((r) => r.rawPath);
  assert.deepEqual(deletes, ['/memory/..%2Fskills', '/skills/a%2Fb%3Fc']);
  await page.close();
});

test('the chat window hosts the same views in its section host', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  await page.goto(`${app.url}/index.html#/chat`);
  await page.waitForSelector('.chat .chip--ok');
  await page.locator('.chat__nav-item', { hasText: 'Skills' }).click();
  await page.locator('.chat__section-body h1', { hasText: 'Skills' }).waitFor();
  await page.locator('.chat__section-body .skill__name', { hasText: 'weekly-report' }).waitFor();
  await page.locator('.chat__nav-item', { hasText: 'Guide' }).click();
  await page.locator('.chat__section-body .guide__tools .chip', { hasText: 'fs_read · low' }).waitFor();
  await page.screenshot({ path: artifactPath('dashboard-in-chat.png') });
  await page.close();
});
