// A multi-user backend: the chat route asks for an account, registers the owner, reconnects
// its event socket with the account token, keeps the session over a reload, and a refused
// sign-in shows the backend's own words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { artifactPath, useStack } from './lib/harness.mjs';

let app;
let backend;
let browser;
useStack({ backendEnv: { NIMRA_FAKE_MULTI_USER: '1', NIMRA_FAKE_TASK_STEP_MS: '80' } }, (s) => ({ app, backend, browser } = s));

const submit = (page) => page.locator('.auth-submit');

test('the first account is created as owner and the window works with its token', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const logs = [];
  // What the application logs. The engine's own report of a socket torn down by the reload
  // ("WebSocket connection to 'ws://…' failed") quotes the address it was given; that is the
  // browser talking, not the page, and a real shell never shows it to anyone.
  page.on('console', (msg) => {
    if (!/^WebSocket connection to '/.test(msg.text())) logs.push(msg.text());
  });
  await page.goto(`${app.url}/index.html#/chat`);
  await page.getByText('No accounts exist yet — the first account becomes the owner of this Nimra.').waitFor();
  assert.equal(await submit(page).textContent(), 'Create owner account');
  assert.equal(await submit(page).isDisabled(), true);
  await page.getByPlaceholder('your name').fill('ada');
  await page.getByPlaceholder('at least 8 characters').fill('correct horse');
  await page.screenshot({ path: artifactPath('core-sign-in-owner.png') });
  await submit(page).click();

  await page.waitForSelector('.chat__sidebar-footer .chip--ok', { timeout: 15000 });
  const token = await page.evaluate(() => localStorage.getItem('nimra.userToken'));
  assert.ok(token);
  let log = await backend.requests();
  const sockets = log.filter((r) => r.method === 'WS');
  assert.equal(sockets.at(-1).query.access_token, token, 'the socket reconnected with the account token');

  const box = page.getByPlaceholder('Message Nimra…');
  await box.fill('hello as ada');
  await box.press('Enter');
  await page.getByText('Nimra (fake) finished: hello as ada').waitFor({ timeout: 15000 });
  log = await backend.requests();
  assert.equal(log.find((r) => r.path === '/chat').authorization, `Bearer ${token}`);

  // a reload keeps the session: the stored token still names the account
  await page.reload();
  await page.waitForSelector('.chat__sidebar-footer .chip--ok', { timeout: 15000 });
  assert.equal(await page.locator('.auth-card').count(), 0);
  assert.ok(!logs.some((l) => l.includes(token)), 'the token never reaches the console');
  await context.close();
});

test('a refused sign-in shows the backend message, then the right password signs in', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${app.url}/index.html#/dashboard`);
  await page.getByText('Sign in to your account').waitFor();
  await page.getByPlaceholder('your name').fill('ada');
  await page.getByPlaceholder('at least 8 characters').fill('wrong password');
  await page.getByPlaceholder('at least 8 characters').press('Enter');
  await page.locator('.auth-error').getByText('Wrong name or password.').waitFor();
  assert.equal(await page.getByText(/requires an API token/).count(), 0);

  // registration is closed once an owner exists: an invite is needed
  await page.getByRole('button', { name: 'Create account' }).click();
  assert.equal(await page.locator('.auth-error').count(), 0, 'switching tabs clears the error');
  await page.getByPlaceholder('ask the owner for an invite').waitFor();
  assert.equal(await submit(page).isDisabled(), true);

  await page.getByRole('button', { name: 'Sign in' }).first().click();
  await page.getByPlaceholder('at least 8 characters').fill('correct horse');
  await submit(page).click();
  await page.waitForSelector('.dashboard', { timeout: 15000 });
  await context.close();
});

test('a stored token the backend no longer knows is dropped and the form is shown', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${app.url}/index.html#/chat`);
  await page.evaluate(() => localStorage.setItem('nimra.userToken', 'stale-token'));
  await page.reload();
  await page.getByText('Sign in to your account').waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('nimra.userToken')), null);
  await context.close();
});
