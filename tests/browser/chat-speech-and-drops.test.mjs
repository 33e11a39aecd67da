// The chat window against the fake backend: "Speak answers aloud" switched in the dashboard's
// Settings (another window of the same browser storage) decides at once whether the chat
// window has a finished answer spoken, and text dragged into the composer is inserted there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './lib/harness.mjs';
import { installFakeShell } from './lib/surfaces-page.mjs';

let app;
let backend;
let browser;
useStack({ backendEnv: { NIMRA_FAKE_TASK_STEP_MS: '60' } }, (s) => ({ app, backend, browser } = s));

async function windowOf(context, label, route) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  await installFakeShell(page, label);
  await page.goto(`${app.url}/index.html#/${route}`);
  return { page, problems };
}

const spoken = async () => (await backend.requests()).filter((r) => r.method === 'POST' && r.path === '/voice/speak');

async function ask(chat, text) {
  const box = chat.getByPlaceholder('Message Nimra…');
  await box.fill(text);
  await box.press('Enter');
  await chat.getByText(`Nimra (fake) finished: ${text}`).waitFor({ timeout: 15000 });
}

test('the speech switch in the dashboard takes effect in the chat window at once, on and off', async (t) => {
  await backend.control('reset');
  await backend.control('pace', { ms: 60 });
  const context = await browser.newContext();
  t.after(() => context.close());
  const dashboard = await windowOf(context, 'dashboard', 'settings');
  const chat = await windowOf(context, 'chat', 'chat');
  await chat.page.waitForSelector('.chat__sidebar-footer .chip--ok');
  const speechSwitch = dashboard.page.locator('label.switch').filter({ hasText: 'Speak answers aloud' });
  const speech = speechSwitch.locator('input');
  await speech.waitFor({ state: 'attached' });
  assert.equal(await speech.isChecked(), false);

  await speechSwitch.click();
  await dashboard.page.waitForFunction(() => localStorage.getItem('nimra.speakAnswers') === 'true');
  await ask(chat.page, 'Read this out');
  for (let i = 0; i < 50 && (await spoken()).length === 0; i += 1) await new Promise((r) => setTimeout(r, 100));
  const said = await spoken();
  assert.equal(said.length, 1, 'the chat window has the finished answer spoken');
  assert.deepEqual(said[0].body, { text: 'Nimra (fake) finished: Read this out', force: false });

  await speechSwitch.click();
  await dashboard.page.waitForFunction(() => localStorage.getItem('nimra.speakAnswers') === 'false');
  await ask(chat.page, 'Keep this quiet');
  // The answer is in; give a spoken request every chance to arrive before counting.
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal((await spoken()).length, 1, 'switched off in the dashboard, the chat window stays quiet');
  assert.deepEqual([...dashboard.problems, ...chat.problems], []);
});

test('text dragged into the composer is inserted there and attaches nothing', async (t) => {
  const context = await browser.newContext();
  t.after(() => context.close());
  const { page, problems } = await windowOf(context, 'chat', 'chat');
  await page.waitForSelector('.chat__hero');
  const box = page.getByPlaceholder('Message Nimra…');
  await box.fill('Please look at: ');
  await box.press('End');

  // Select a few words of the hero's paragraph and drag them with the mouse onto the text area.
  const words = await page.evaluate(() => {
    const paragraph = document.querySelector('.chat__hero p');
    const node = paragraph.firstChild;
    const range = document.createRange();
    range.setStart(node, 0);
    range.setEnd(node, 'Ask a question'.length);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    const rect = range.getBoundingClientRect();
    return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2, text: selection.toString() };
  });
  assert.equal(words.text, 'Ask a question');
  const target = await box.boundingBox();
  await page.mouse.move(words.x, words.y);
  await page.mouse.down();
  await page.mouse.move(words.x + 20, words.y + 20, { steps: 4 });
  await page.mouse.move(target.x + target.width - 10, target.y + target.height / 2, { steps: 8 });
  await page.mouse.up();
  await page.waitForFunction(() => document.querySelector('.chat__composer textarea').value.includes('Ask a question'));
  assert.match(await box.inputValue(), /^Please look at: ?Ask a question$/);
  assert.equal(await page.locator('.attach-chip').count(), 0);
  assert.deepEqual(problems, []);
});
