// The always-on dot's route against the fake backend: the status and detail from the event
// stream, the approval count and the offline mark; and, with a stand-in shell bridge, a press
// that drags the window and a click that toggles the panel.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { artifactPath, useStack } from './lib/harness.mjs';
import { installFakeShell, invokedCommands, waitFor, watchProblems } from './lib/surfaces-page.mjs';

let app;
let backend;
let browser;
useStack((s) => ({ app, backend, browser } = s));
beforeEach(async () => {
  await backend.control('reset');
  await backend.control('refuse-websocket', { on: false });
});

async function openDot({ native = false } = {}) {
  const page = await browser.newPage({ viewport: { width: 72, height: 72 } });
  const problems = watchProblems(page);
  if (native) await installFakeShell(page, 'dot');
  await page.goto(`${app.url}/index.html#/dot`);
  await page.locator('.dot').waitFor();
  await waitFor(async () => !(await page.locator('.dot__badge').allTextContents()).includes('·'), {
    what: 'the dot to see the backend',
  });
  return { page, problems };
}

const glyph = (page) => page.locator('.dot__glyph').textContent();

test('the dot follows the assistant status and goes back to idle after a finished task', async () => {
  const { page, problems } = await openDot();
  assert.equal(await glyph(page), '●');
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');

  await backend.control('emit', { type: 'dot_status', message: 'sorting your downloads', data: { status: 'EXECUTING' } });
  await waitFor(async () => (await glyph(page)) === '↻', { what: 'the working glyph' });
  assert.equal(await page.locator('.dot').getAttribute('class'), 'dot dot--executing');
  assert.equal(await page.locator('.dot-shell').getAttribute('title'), 'Nimra is working on your computer — sorting your downloads');
  assert.equal(await page.locator('.dot').getAttribute('aria-label'), 'Nimra is working on your computer — sorting your downloads');
  assert.equal(await page.locator('.dot').evaluate((d) => getComputedStyle(d).animationName), 'breathe');

  await backend.control('emit', { type: 'dot_status', message: '', data: { status: 'COMPLETED' } });
  await waitFor(async () => (await glyph(page)) === '✓', { what: 'the done glyph' });
  const shownAt = Date.now();
  await page.screenshot({ path: artifactPath('surfaces-dot-completed.png'), omitBackground: true });
  await waitFor(async () => (await glyph(page)) === '●', { timeout: 6000, what: 'the return to idle' });
  assert.ok(Date.now() - shownAt >= 2000, 'the finished status stays for a moment');
  assert.equal(await page.locator('.dot-shell').getAttribute('title'), 'Nimra is ready');
  assert.deepEqual(problems, []);
  await page.close();
});

test('pending approvals show as a count, a lost backend as the grey mark beside it', async () => {
  const { page } = await openDot();
  // Two risky requests from elsewhere (the chat window, say) wait for approval.
  for (const message of ['Clean up my Downloads', 'Delete the old logs']) {
    await fetch(`${backend.base}/chat`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ message, background: true, mode: 'agent' }),
    });
  }
  await waitFor(async () => (await page.locator('.dot__badge').allTextContents()).join() === '2', {
    timeout: 15000,
    what: 'the approval count',
  });
  await waitFor(async () => (await glyph(page)) === '!', { what: 'the approval glyph' });
  assert.equal(await page.locator('.dot').evaluate((d) => getComputedStyle(d).animationName), 'halo');

  await backend.control('silence', { on: true });
  await backend.control('refuse-websocket', { on: true });
  await waitFor(async () => (await page.locator('.dot__badge').allTextContents()).includes('·'), {
    timeout: 20000,
    what: 'the offline mark',
  });
  const mark = page.locator('.dot__badge', { hasText: '·' });
  assert.equal(await mark.evaluate((b) => getComputedStyle(b).backgroundColor), 'rgb(107, 114, 128)');
  assert.deepEqual(await page.locator('.dot__badge').allTextContents(), ['2', '·']);
  assert.equal(await glyph(page), '!', 'the glyph keeps the last status');
  await page.screenshot({ path: artifactPath('surfaces-dot-offline.png'), omitBackground: true });
  await backend.control('silence', { on: false });
  await page.close();
});

test('inside the shell a press drags the window and a press that stays put toggles the panel', async () => {
  const { page } = await openDot({ native: true });
  const centre = { x: 36, y: 36 };
  // A click: the drag starts at the press, and the panel toggles at the release.
  await page.mouse.move(centre.x, centre.y);
  await page.mouse.down();
  await page.mouse.move(centre.x + 2, centre.y + 1);
  await page.mouse.up();
  await waitFor(async () => (await invokedCommands(page)).length === 2, { what: 'the toggle' });
  assert.deepEqual(
    (await invokedCommands(page)).map(([c]) => c),
    ['plugin:window|start_dragging', 'toggle_panel'],
  );
  // A drag of 10 px (the platform moves the window; the page sees the pointer move).
  await page.mouse.down();
  await page.mouse.move(centre.x + 12, centre.y + 1, { steps: 4 });
  await page.mouse.move(centre.x + 2, centre.y + 1, { steps: 4 });
  await page.mouse.up();
  await page.waitForTimeout(200);
  assert.deepEqual(
    (await invokedCommands(page)).map(([c]) => c),
    ['plugin:window|start_dragging', 'toggle_panel', 'plugin:window|start_dragging'],
  );
  assert.ok((await invokedCommands(page, { all: true })).some(([c]) => c === 'load_dot_position'));
  await page.close();
});
