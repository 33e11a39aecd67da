// The quick-ask panel's route in a plain browser against the fake backend: a question and its
// answer, an approval decided in the panel, the shadow and stop chips, and a screen region
// picked on the in-page overlay from a shared (stand-in) screen.
import { after, before, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { artifactPath, launchBrowser, serveApp, startFakeBackend } from './lib/harness.mjs';
import { backendRequests, waitFor, watchProblems } from './lib/surfaces-page.mjs';

let app;
let backend;
let browser;

before(async () => {
  app = await serveApp();
  backend = await startFakeBackend({ NIMRA_FAKE_TASK_STEP_MS: '60' });
  // A stand-in screen that the page may share without asking: 1280 x 720.
  browser = await launchBrowser({
    args: [
      '--use-fake-ui-for-media-stream',
      '--use-fake-device-for-media-stream',
      '--auto-select-desktop-capture-source=Entire screen',
    ],
  });
});
after(async () => {
  await browser?.close();
  await backend?.stop();
  await app?.close();
});
beforeEach(async () => {
  await backend.control('reset');
  await backend.control('pace', { ms: 60 });
});

async function openPanel() {
  const page = await browser.newPage({ viewport: { width: 430, height: 620 } });
  const problems = watchProblems(page);
  await page.goto(`${app.url}/index.html#/panel`);
  await page.locator('.panel__header .chip--ok').waitFor();
  return { page, problems };
}

async function ask(page, text) {
  const box = page.locator('.composer textarea');
  await box.fill(text);
  await box.press('Enter');
}

test('a question goes to /chat and its answer fills in with plan and sources', async () => {
  const { page, problems } = await openPanel();
  assert.equal(await page.locator('.panel__header .chip').textContent(), 'Nimra is ready');
  assert.match(await page.locator('.panel__body .notice').textContent(), /^Ask a question, hold Ctrl\+Shift\+Space/);
  await ask(page, 'What is the weather?');
  const answer = page.locator('.message').nth(1);
  await answer.locator('.status--COMPLETED').waitFor({ timeout: 15000 });
  assert.equal(await answer.locator('.message__role').textContent(), 'Nimra');
  assert.ok((await answer.locator('.plan__step').count()) >= 3);
  assert.deepEqual(await answer.locator('.sources span').allTextContents(), ['[1] Fake source']);
  assert.equal(await page.locator('.composer textarea').inputValue(), '');
  const [chat] = await backendRequests(backend, 'POST', '/chat');
  assert.equal(chat.body.message, 'What is the weather?');
  assert.equal(chat.body.shadow, false);
  assert.deepEqual(chat.body.context, { screen: false, region: null, image: null, attachments: [] });
  // The page paints only its glass: the body stays see-through.
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');
  await page.screenshot({ path: artifactPath('surfaces-panel-answer.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

test('a risky request stops for approval in the panel, and the decision goes to the backend', async () => {
  const { page, problems } = await openPanel();
  await ask(page, 'Clean up my Downloads folder');
  await page.getByText('Approval required').waitFor({ timeout: 15000 });
  assert.equal(await page.locator('.panel__body > .row .risk').getAttribute('class'), 'risk risk--HIGH');
  await page.screenshot({ path: artifactPath('surfaces-panel-approval.png') });
  await page.locator('.approval button.primary').first().click();
  await page.locator('.approval').waitFor({ state: 'detached', timeout: 15000 });
  const decisions = (await backend.requests()).filter((r) => r.method === 'POST' && r.path.startsWith('/approvals/'));
  assert.deepEqual(decisions.map((d) => d.body), [{ decision: 'approve', note: '', scope: 'once' }]);
  await page.locator('.message .status--COMPLETED').waitFor({ timeout: 15000 });
  assert.deepEqual(problems, []);
  await page.close();
});

test('the shadow chip switches the backend setting and STOP stops every task', async () => {
  const { page } = await openPanel();
  await page.getByRole('button', { name: 'Shadow mode: off' }).click();
  await page.getByRole('button', { name: 'Shadow mode: on' }).waitFor();
  const [patch] = await waitFor(() => backendRequests(backend, 'PATCH', '/settings').then((r) => r.length && r));
  assert.deepEqual(patch.body, { shadow_mode: true });
  await ask(page, 'Plan my afternoon');
  await page.locator('.message').nth(1).waitFor();
  const [chat] = await waitFor(() => backendRequests(backend, 'POST', '/chat').then((r) => r.length && r));
  assert.equal(chat.body.shadow, true);
  await page.getByRole('button', { name: 'STOP' }).click();
  const [kill] = await waitFor(() => backendRequests(backend, 'POST', '/security/kill').then((r) => r.length && r));
  assert.ok(kill, 'the stop request went out');
  await page.close();
});

test('Select screen crops the shared screen on the in-page overlay and the next question takes it along', async () => {
  const { page, problems } = await openPanel();
  assert.equal(await page.getByRole('button', { name: 'This window' }).count(), 0, 'only inside the shell');
  await page.getByRole('button', { name: 'Select screen' }).click();
  const layer = page.locator('.panel .select-overlay');
  await layer.waitFor();
  assert.equal(await page.locator('.select-overlay__hint').textContent(), 'Drag to select a region · Esc to cancel');
  await page.mouse.move(60, 80);
  await page.mouse.down();
  await page.mouse.move(200, 150, { steps: 5 });
  await page.mouse.move(260, 180, { steps: 5 });
  assert.deepEqual(
    await page.locator('.select-overlay__box').evaluate((b) => [b.style.left, b.style.top, b.style.width, b.style.height]),
    ['60px', '80px', '200px', '100px'],
  );
  await page.mouse.up();
  await layer.waitFor({ state: 'detached', timeout: 15000 });

  const thumb = page.getByAltText('selected region');
  await thumb.waitFor();
  assert.deepEqual(await thumb.evaluate((img) => [img.naturalWidth, img.naturalHeight]), [200, 100]);
  assert.equal(await page.getByRole('button', { name: 'Screen selected' }).getAttribute('class'), 'chip chip--ok');
  assert.equal(await page.locator('.composer textarea').getAttribute('placeholder'), 'Ask about the selected region…');

  await ask(page, 'What is in this part?');
  const [chat] = await waitFor(() => backendRequests(backend, 'POST', '/chat').then((r) => r.length && r));
  assert.deepEqual(chat.body.context.region, { x: 60, y: 80, width: 200, height: 100 });
  assert.ok(chat.body.context.image.startsWith('iVBORw0KGgo'), 'a PNG without a data: prefix');
  await page.locator('.message--user').waitFor();
  assert.match(await page.locator('.message--user').textContent(), /\[selected 200×100 region from .+\]/);

  // Escape closes the overlay without a selection.
  await page.getByRole('button', { name: 'Select screen' }).click();
  await layer.waitFor();
  await page.keyboard.press('Escape');
  await layer.waitFor({ state: 'detached' });
  assert.deepEqual(problems, []);
  await page.close();
});
