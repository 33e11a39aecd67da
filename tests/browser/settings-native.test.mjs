// Settings and Security with a fake shell bridge on the page (as the desktop shell injects
// one): launch at login shows the state the shell reads back, also when the shell refuses the
// change, and the update check asks the shell's updater.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './lib/harness.mjs';

let app;
let browser;
useStack((s) => ({ app, browser } = s));

/** A stand-in for the shell's page script: records every command and answers a few. */
function fakeShell() {
  const shell = { calls: [], autostart: false, refuse: false, update: { version: '0.9.0', currentVersion: '0.1.0' } };
  window.__fakeShell = shell;
  let next = 1;
  window.__NIMRA_IPC__ = {
    label: 'dashboard',
    async invoke(command, args) {
      shell.calls.push([command, args ?? null]);
      switch (command) {
        case 'autostart_enabled':
          return shell.autostart;
        case 'set_autostart':
          if (typeof args?.enabled !== 'boolean') throw 'invalid args `enabled` for command `set_autostart`';
          if (shell.refuse) throw 'could not change autostart: the autostart folder is read-only';
          shell.autostart = args.enabled;
          return shell.autostart;
        case 'plugin:updater|check':
          return shell.update;
        default:
          return null;
      }
    },
    channel: () => ({ id: next++, close() {} }),
    listen: async () => next++,
    unlisten: async () => undefined,
  };
}

async function open(t, section) {
  const context = await browser.newContext();
  t.after(() => context.close());
  await context.addInitScript(fakeShell);
  const page = await context.newPage();
  await page.goto(`${app.url}/index.html#/${section}`);
  await page.waitForSelector('.sidebar__footer .chip--ok');
  const calls = () => page.evaluate(() => window.__fakeShell.calls);
  return { page, calls };
}

test('the launch-at-login box shows what the shell reports back', async (t) => {
  const { page, calls } = await open(t, 'security');
  const box = page.getByLabel('Start Nimra when you log in');
  await page.waitForFunction(() => window.__fakeShell.calls.some(([c]) => c === 'autostart_enabled'));
  assert.equal(await box.isChecked(), false);

  await box.click();
  await page.waitForFunction(() => window.__fakeShell.autostart === true);
  await page.waitForFunction(() => document.querySelector('label input[type=checkbox]:checked') !== null);
  assert.equal(await box.isChecked(), true);
  assert.deepEqual((await calls()).filter(([c]) => c === 'set_autostart'), [['set_autostart', { enabled: true }]]);

  // the shell refuses to unregister: the box keeps showing the state the shell reads back
  await page.evaluate(() => (window.__fakeShell.refuse = true));
  await box.click({ force: true });
  await page.waitForFunction(() => window.__fakeShell.calls.filter(([c]) => c === 'set_autostart').length === 2);
  await page.waitForFunction(() => window.__fakeShell.calls.filter(([c]) => c === 'autostart_enabled').length === 2);
  await page.waitForTimeout(100);
  assert.equal(await box.isChecked(), true, 'still registered, as the shell says');
});

test('the update check asks the shell and names the version it offers', async (t) => {
  const { page, calls } = await open(t, 'settings');
  const button = page.getByRole('button', { name: 'Check for updates' });
  await page.getByText('Updates arrive from GitHub Releases, are signature-checked, and install here.').waitFor();
  assert.equal(await button.isDisabled(), false);
  await button.click();
  await page.getByText('Nimra 0.9.0 is available — the banner offers Update now.').waitFor();
  await page.evaluate(() => (window.__fakeShell.update = null));
  await button.click();
  await page.getByText('You are on the latest version.').waitFor();
  assert.ok((await calls()).filter(([c]) => c === 'plugin:updater|check').length >= 2);
});
