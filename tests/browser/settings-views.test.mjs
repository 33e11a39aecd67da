// The Settings, Security and Doctor sections of the dashboard in a plain browser against the
// fake backend: each loads what the backend reports, and its main actions reach the backend.
// Secrets typed into the key fields go to the backend and are not kept on the page.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { artifactPath, useStack } from './lib/harness.mjs';

let app;
let backend;
let browser;
useStack((s) => ({ app, backend, browser } = s));
beforeEach(async () => {
  await backend.control('settings-reset');
  await backend.control('reset');
});

/** Opens a section in a context of its own, closed when the test ends however it ends. */
async function open(t, section) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  t.after(() => context.close());
  const page = await context.newPage();
  const logs = [];
  page.on('console', (msg) => logs.push(msg.text()));
  page.on('pageerror', (err) => logs.push(`pageerror: ${err.message}`));
  await page.goto(`${app.url}/index.html#/${section}`);
  await page.waitForSelector('.sidebar__footer .chip--ok');
  return { page, logs };
}

async function eventually(check, what, timeout = 5000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const requestsTo = async (method, path) => (await backend.requests()).filter((r) => r.method === method && r.path === path);

test('Settings loads the backend state and stores and clears a key without keeping it on the page', async (t) => {
  const { page, logs } = await open(t, 'settings');
  // The key's row; the onboarding step that needs the key names it too, and may come first.
  await page.locator('.keys__name', { hasText: 'Nebius API key' }).waitFor();
  assert.equal(await page.locator('.sidebar__item--active').textContent(), 'Settings');
  assert.deepEqual(
    await page.locator('.notice .mono').evaluateAll((els) => els.slice(-4).map((e) => e.textContent)),
    ['reasoning model: nemotron-fake-70b', 'agent runtime: fake-runtime', 'sandbox: local', 'research: fake-search'],
  );
  const onboarding = await requestsTo('GET', '/settings/onboarding');
  assert.equal(onboarding.length, 1);
  assert.equal(onboarding[0].contentType, '', 'the onboarding request carries no content type of its own');

  const tavily = page.locator('.keys__row', { hasText: 'Tavily API key' });
  assert.equal(await tavily.locator('.chip').textContent(), 'set');
  assert.match(await tavily.locator('input').getAttribute('placeholder'), /^•+abcd$/);

  const nebius = page.locator('.keys__row', { hasText: 'Nebius API key' });
  const input = nebius.locator('input');
  assert.equal(await input.getAttribute('type'), 'password');
  assert.equal(await nebius.locator('.chip').textContent(), 'empty');
  await input.fill('  nb-live-secret-1234  ');
  await nebius.getByRole('button', { name: 'Save' }).click();
  await page.getByText('Nebius API key saved and applied live.').waitFor();
  await nebius.locator('.chip', { hasText: 'set' }).waitFor();
  assert.equal((await requestsTo('PUT', '/settings/keys/nebius'))[0].body.value, '  nb-live-secret-1234  ', 'sent as typed');
  assert.equal((await backend.control('settings-keys')).nebius, '  nb-live-secret-1234  ');
  assert.equal(await input.inputValue(), '', 'the field forgets the value once saved');
  assert.match(await input.getAttribute('placeholder'), /^•+1234$/);
  const html = await page.content();
  assert.ok(!html.includes('nb-live-secret'), 'the secret is nowhere on the page');
  // onboarding follows the stored key on the reload after the save
  await page.locator('.card', { hasText: 'Reasoning model' }).locator('.chip', { hasText: 'ready' }).waitFor();

  await nebius.getByRole('button', { name: 'Clear' }).click();
  await page.getByText('Nebius API key cleared.').waitFor();
  await nebius.locator('.chip', { hasText: 'empty' }).waitFor();
  assert.equal((await requestsTo('DELETE', '/settings/keys/nebius')).length, 1);

  // the operator's credentials are read-only rows
  const managed = page.locator('.keys__row--readonly');
  assert.equal(await managed.count(), 3);
  assert.equal(await managed.locator('input').count(), 0);
  assert.deepEqual(await managed.locator('.keys__name').allTextContents(), [
    'Durable memory database provided',
    'LangSmith tracing key not set',
    'custom_operator_flag not set',
  ]);
  await page.screenshot({ path: artifactPath('settings-view.png'), fullPage: true });
  assert.ok(!logs.some((l) => l.includes('nb-live-secret')), 'nothing logs the secret');
});

test('Settings: the connection test stores the token, preferences and the voice test reach the backend', async (t) => {
  const { page } = await open(t, 'settings');
  // The key's row; the onboarding step that needs the key names it too, and may come first.
  await page.locator('.keys__name', { hasText: 'Nebius API key' }).waitFor();
  await backend.control('reset');
  await page.getByLabel('Access token').fill('  hf_browser_token  ');
  await page.getByRole('button', { name: 'Test connection' }).click();
  await page.getByText('✓ Connected — backend ok.').waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('nimra.apiToken')), 'hf_browser_token');
  const health = await requestsTo('GET', '/health');
  assert.equal(health.at(-1).authorization, 'Bearer hf_browser_token');
  // the reload after the test carries the new token too
  const tested = health.at(-1).time;
  const reloaded = await eventually(async () => (await requestsTo('GET', '/settings/keys')).find((r) => r.time >= tested), 'the reload');
  assert.equal(reloaded.authorization, 'Bearer hf_browser_token');

  await page.getByLabel('Shadow mode (plan without executing)').check();
  await page.getByText('Speak answers aloud').click();
  await page.getByRole('button', { name: 'Test voice' }).click();
  await page.getByText('Spoke 32 characters via fake-tts.').waitFor();
  const patches = (await requestsTo('PATCH', '/settings')).map((r) => r.body);
  assert.deepEqual(patches, [{ shadow_mode: true }, { voice_enabled: true }]);
  assert.deepEqual((await requestsTo('POST', '/voice/speak'))[0].body, { text: 'Voice is working. This is Nimra.', force: true });

  // the provider table shows the working ones in the completed look
  assert.deepEqual(
    await page.locator('table .status').evaluateAll((els) => els.map((e) => [e.textContent, e.classList.contains('status--COMPLETED')])),
    [
      ['connected', true],
      ['missing key', false],
      ['available', true],
    ],
  );
  assert.equal(await page.getByRole('button', { name: 'Check for updates' }).isDisabled(), true);
});

test('Settings with the backend down stops at the first step', async (t) => {
  await backend.control('settings-fail', { method: 'GET', path: '/settings', status: 503 });
  const { page } = await open(t, 'settings');
  await page.getByText('Key management needs the Nimra backend running.').waitFor();
  await page.waitForTimeout(300);
  assert.equal((await requestsTo('GET', '/settings/onboarding')).length, 0);
  assert.equal((await requestsTo('GET', '/settings/keys')).length, 0);
  assert.equal(await page.getByText(/reasoning model:/).count(), 0);
});

test('Security shows what is enforced and revokes a grant', async (t) => {
  const { page } = await open(t, 'security');
  await page.getByText('fake-runtime').first().waitFor();
  assert.deepEqual(await page.locator('.cards .card__label').allTextContents(), ['Provider', 'Execution runtime', 'Screen capture', 'Kill switch']);
  await page.locator('.notice--warn', { hasText: 'Kernel-level isolation is not active' }).waitFor();
  assert.equal(await page.locator('.privacy-list li').count(), 2);

  const policy = page.locator('section', { has: page.getByRole('heading', { name: 'Access policy' }) });
  assert.equal(await policy.locator('.skills__count').textContent(), '3 of 3 tools');
  await policy.getByRole('button', { name: 'Asks first' }).click();
  assert.equal(await policy.locator('.skills__count').textContent(), '1 of 3 tools');
  assert.deepEqual(await policy.locator('.record__title').allTextContents(), ['terminal']);

  const granted = page.locator('section', { has: page.getByRole('heading', { name: 'Granted permissions' }) });
  await granted.getByText('~/Projects').waitFor();
  assert.equal(await granted.getByRole('button', { name: 'Revoke' }).count(), 2);
  await granted.getByRole('button', { name: 'Revoke' }).first().click();
  await granted.getByText('~/Projects').waitFor({ state: 'detached' });
  assert.equal((await requestsTo('DELETE', '/security/grants/grant_1')).length, 1);
  assert.equal((await requestsTo('GET', '/security/grants')).length, 2);
  assert.equal((await requestsTo('GET', '/security/status')).length, 1, 'only the grants load again');

  // STOP and shadow mode reach the backend
  await page.getByRole('button', { name: 'STOP NIMRA' }).click();
  await eventually(async () => (await requestsTo('POST', '/security/kill')).length === 1, 'the stop request');
  await page.getByRole('button', { name: 'Turn shadow mode on' }).click();
  await page.getByRole('button', { name: 'Turn shadow mode off' }).waitFor();
  assert.deepEqual((await requestsTo('PATCH', '/settings')).map((r) => r.body), [{ shadow_mode: true }]);
  // in a plain browser the launch-at-login box only shows the requested value
  const box = page.getByLabel('Start Nimra when you log in');
  assert.equal(await box.isChecked(), false);
  await box.check();
  assert.equal(await box.isChecked(), true);
  await page.screenshot({ path: artifactPath('settings-security.png'), fullPage: true });
});

test('Doctor shows the report and usage, runs maintenance and resets the counters', async (t) => {
  const { page } = await open(t, 'doctor');
  await page.getByRole('heading', { name: 'To fix, exactly' }).waitFor();
  assert.deepEqual(await page.locator('.cap-list .cap strong').allTextContents(), ['Speech', 'Vector memory']);
  await page.getByRole('button', { name: 'Show everything' }).click();
  assert.equal(await page.locator('.cap-list .cap').count(), 4);
  assert.equal(await page.locator('.stat-grid').first().locator('.stat').count(), 6);
  assert.equal(await page.locator('table').last().locator('tbody tr').count(), 8, 'eight of ten recent calls');

  await page.getByRole('button', { name: 'Dry run' }).click();
  await page.getByText('Would change: merged 2, forgot 1, promoted 1, pruned 3 journal(s).').waitFor();
  assert.equal((await requestsTo('GET', '/doctor')).length, 1);
  await page.getByRole('button', { name: 'Run now' }).click();
  await page.getByText('Changed: merged 2, forgot 1, promoted 1, pruned 3 journal(s).').waitFor();
  await page.getByRole('button', { name: 'Re-check' }).waitFor();
  assert.deepEqual(
    (await requestsTo('POST', '/system/consolidate')).map((r) => r.query.dry_run),
    ['true', 'false'],
  );
  assert.equal((await requestsTo('GET', '/doctor')).length, 2, 'a real run loads again');

  await page.getByRole('button', { name: 'Reset counters' }).click();
  await page.getByText('Nothing compressed yet this session — the measurement starts with your first request.').waitFor();
  assert.equal(await page.locator('.stat').first().locator('.stat__value').textContent(), '0');
  await page.screenshot({ path: artifactPath('settings-doctor.png'), fullPage: true });

  await backend.control('settings-fail', { method: 'GET', path: '/doctor', status: 500 });
  await page.getByRole('button', { name: 'Re-check' }).click();
  await page.locator('.error', { hasText: 'The fake backend was told to fail GET /doctor.' }).waitFor();
  assert.equal(await page.locator('.cap-list .cap').count(), 4, 'the last report stays');
});
