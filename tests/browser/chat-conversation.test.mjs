// A conversation in the chat window against the fake backend: approvals decided from the
// cards, sources that link only to http and https, the narrow-window layout, and a
// screenshot of a whole conversation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { artifactPath, useStack } from './lib/harness.mjs';
import { openChat, tinyPng, waitFor } from './lib/chat-page.mjs';

let app;
let backend;
let browser;
useStack((s) => ({ app, backend, browser } = s));

async function decisions() {
  return (await backend.requests()).filter((r) => r.method === 'POST' && /^\/approvals\/[^/]+$/.test(r.path));
}

async function ask(page, text) {
  await page.fill('.composer textarea', text);
  await page.press('.composer textarea', 'Enter');
}

test('an approval card approves and rejects through the backend', async () => {
  const { page, problems } = await openChat(browser, app.url);
  await backend.control('reset');

  await ask(page, 'Clean up my Downloads folder');
  const card = page.locator('.chat__approvals .approval');
  await card.waitFor();
  assert.equal(await page.textContent('.chat__nav-badge'), '1');
  assert.match(await card.locator('.approval__title').textContent(), /\S/);
  assert.equal(await card.locator('li').count(), 3);
  await card.locator('button', { hasText: 'Add note' }).click();
  await card.locator('input[placeholder="Note for the activity log (optional)"]').fill('looked at the list');
  await card.locator('button.primary', { hasText: 'Approve' }).click();
  await page.waitForSelector('.chat__approvals', { state: 'detached' });
  let [decision] = await decisions();
  assert.deepEqual(decision.body, { decision: 'approve', note: 'looked at the list', scope: 'once' });
  await page.waitForSelector('.chat__message:not(.chat__message--user) .status--COMPLETED');

  await ask(page, 'Delete the old installers');
  await card.waitFor();
  await card.locator('button.danger', { hasText: 'Reject' }).click();
  await page.waitForSelector('.chat__approvals', { state: 'detached' });
  decision = (await decisions())[1];
  assert.deepEqual(decision.body, { decision: 'reject', note: '', scope: 'once' });
  assert.notEqual(decision.path, (await decisions())[0].path);
  assert.equal(await page.locator('.chat__nav-badge').count(), 0);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a javascript: source is shown as text, an https source as a link', async () => {
  const { page } = await openChat(browser, app.url);
  // The research answer is given sources of every kind on its way to the page.
  await page.route('**/research', async (route) => {
    const response = await route.fetch();
    const json = await response.json();
    json.sources = [
      { title: 'Script', url: 'javascript:document.title="pwned"' },
      { title: 'Good', url: 'https://example.com/good' },
      { title: 'Data', url: 'data:text/html,<script>alert(1)</script>' },
      { title: '', url: 'http://example.org/plain' },
    ];
    await route.fulfill({ response, json });
  });
  let dialogs = 0;
  page.on('dialog', (d) => {
    dialogs++;
    void d.dismiss();
  });

  await page.click('.tool-chip >> text=Research off');
  await ask(page, 'local models');
  const sources = page.locator('.chat__message:not(.chat__message--user) .sources');
  await sources.waitFor();
  const entries = await sources.locator(':scope > :not(strong)').evaluateAll((els) =>
    els.map((el) => ({ tag: el.tagName, text: el.textContent, href: el.getAttribute('href'), target: el.getAttribute('target'), rel: el.getAttribute('rel') })),
  );
  assert.deepEqual(entries, [
    { tag: 'SPAN', text: '[1] Script', href: null, target: null, rel: null },
    { tag: 'A', text: '[2] Good', href: 'https://example.com/good', target: '_blank', rel: 'noopener noreferrer' },
    { tag: 'SPAN', text: '[3] Data', href: null, target: null, rel: null },
    { tag: 'A', text: '[4] http://example.org/plain', href: 'http://example.org/plain', target: '_blank', rel: 'noopener noreferrer' },
  ]);
  await sources.locator('span', { hasText: '[1] Script' }).click();
  assert.notEqual(await page.title(), 'pwned');
  assert.equal(dialogs, 0);
  await page.close();
});

test('a narrow window drops the sidebar under 860px and the mode hint under 980px', async () => {
  const { page } = await openChat(browser, app.url, { width: 1280, height: 800 });
  const visible = (selector) => page.locator(selector).isVisible();
  const cases = [
    [1280, true, true],
    [981, true, true],
    [979, true, false],
    [861, true, false],
    [859, false, false],
    [600, false, false],
  ];
  for (const [width, sidebar, hint] of cases) {
    await page.setViewportSize({ width, height: 800 });
    assert.equal(await visible('.chat__sidebar'), sidebar, `sidebar at ${width}px`);
    assert.equal(await visible('.composer__mode-hint'), hint, `mode hint at ${width}px`);
    const main = await page.locator('.chat__main').boundingBox();
    assert.equal(Math.round(main.x + main.width), width, `main area fills the window at ${width}px`);
  }
  await page.close();
});

test('a conversation as the user sees it', async () => {
  const { page, problems } = await openChat(browser, app.url, { width: 1280, height: 860 });
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: artifactPath('chat-empty.png') });
  await page.setInputFiles('input.hidden-file', [
    { name: 'screenshot.png', mimeType: 'image/png', buffer: tinyPng },
    { name: 'todo.txt', mimeType: 'text/plain', buffer: Buffer.from('- call Sam\n- invoices\n') },
  ]);
  await page.waitForSelector('.attach-chip >> text=todo.txt');
  await ask(page, 'Help me plan my day and tell me the three things I should do first');
  await page.waitForSelector('.chat__message:not(.chat__message--user) .status--COMPLETED');
  await page.waitForSelector('.chat__message .plan');

  await ask(page, 'Clean up my Downloads folder');
  await page.waitForSelector('.chat__approvals .approval');
  await page.fill('.composer textarea', 'And then archive last month’s invoices');
  await waitFor(async () => (await page.locator('.chat__message').count()) >= 4, { what: 'four messages' });
  await page.waitForTimeout(600); // message entrance and smooth scrolling settle
  const hidden = await page.$eval('.chat__scroll', (a) => a.scrollHeight - a.clientHeight - a.scrollTop);
  assert.ok(hidden <= 2, `the conversation shows its end (${hidden}px below)`);
  const file = artifactPath('chat-conversation.png');
  await page.screenshot({ path: file });
  console.log(`screenshot: ${file}`);

  assert.deepEqual(await page.locator('.chat__thread-title').allTextContents(), [
    'Clean up my Downloads folder',
    'Help me plan my day and tell me the three things I s',
  ]);
  assert.deepEqual(problems, []);
  await page.close();
});
