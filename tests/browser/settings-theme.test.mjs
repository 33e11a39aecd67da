// The Theme Studio in Chromium: a family restyles the page at once, an edited token follows
// every keystroke, the export downloads nimra-theme-<id>.json, a pasted theme is applied
// through the theme system with unknown keys dropped, and a reload (or another window of
// the same profile) starts in the stored theme.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { artifactPath, useStack } from './lib/harness.mjs';

let app;
let backend;
let browser;
useStack((s) => ({ app, backend, browser } = s));
beforeEach(async () => {
  await backend.control('settings-reset');
});

async function openSettings(context) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(`${app.url}/index.html#/settings`);
  await page.getByRole('heading', { name: 'Theme family' }).waitFor();
  return { page, errors };
}

const rootToken = (page, name) => page.evaluate((n) => document.documentElement.style.getPropertyValue(n), name);
const bodyBackground = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
const tokenField = (page, label) => page.locator('.token', { has: page.locator('.token__label', { hasText: new RegExp(`^${label}$`) }) }).locator('input[type=text]');
const picker = (page, label) => page.getByLabel(`${label} colour`, { exact: true });

test('the pickers show the stock OKLCH colours as the engine draws them', async (t) => {
  const context = await browser.newContext();
  t.after(() => context.close());
  const { page, errors } = await openSettings(context);
  const pickers = await page.evaluate(() =>
    [...document.querySelectorAll('.token input[type=color]')].map((i) => [i.getAttribute('aria-label'), i.value]),
  );
  const drawn = await page.evaluate(() => {
    // what the page paints for each stock value, read back from a canvas of its own
    const ctx = Object.assign(document.createElement('canvas'), { width: 1, height: 1 }).getContext('2d');
    const hex = (value) => {
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = value;
      ctx.fillRect(0, 0, 1, 1);
      return '#' + [...ctx.getImageData(0, 0, 1, 1).data.slice(0, 3)].map((c) => c.toString(16).padStart(2, '0')).join('');
    };
    return Object.fromEntries(
      [...document.querySelectorAll('.token')].filter((t) => t.querySelector('input[type=color]')).map((t) => [
        `${t.querySelector('.token__label').textContent} colour`,
        hex(t.querySelector('input[type=text]').value),
      ]),
    );
  });
  assert.equal(pickers.length, 13);
  for (const [label, value] of pickers) assert.equal(value, drawn[label], label);
  assert.deepEqual(Object.fromEntries(pickers.filter(([l]) => ['Accent colour', 'Window colour', 'Danger colour'].includes(l))), {
    'Window colour': '#080e0a',
    'Accent colour': '#56d88a',
    'Danger colour': '#f75d59',
  });
  assert.deepEqual(errors, []);
});

test('choose, edit, export, import and reload a theme', async (t) => {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1280, height: 900 } });
  t.after(() => context.close());
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.url });
  const { page, errors } = await openSettings(context);
  assert.equal(await bodyBackground(page), 'oklch(0.155 0.012 160)', 'Console at start');
  assert.deepEqual(await page.locator('.theme-card--active .theme-card__name').allTextContents(), ['Console']);

  await page.locator('.theme-card', { hasText: 'Daylight' }).click();
  assert.equal(await bodyBackground(page), 'rgb(246, 248, 250)');
  assert.equal(await page.evaluate(() => document.documentElement.style.colorScheme), 'light');
  assert.equal(await page.evaluate(() => localStorage.getItem('nimra.theme')), 'daylight');

  // every keystroke restyles the page: the primary button's gradient follows the accent
  await tokenField(page, 'Accent').fill('#ff00aa');
  assert.equal(await rootToken(page, '--accent'), '#ff00aa');
  assert.match(await page.getByRole('button', { name: 'Save and reconnect' }).evaluate((b) => getComputedStyle(b).backgroundImage), /rgb\(255, 0, 170\)/);
  assert.equal(await picker(page, 'Accent').inputValue(), '#ff00aa');
  await picker(page, 'Window').fill('#203040');
  assert.equal(await tokenField(page, 'Window').inputValue(), '#203040');
  assert.equal(await bodyBackground(page), 'rgb(32, 48, 64)');
  assert.equal(await page.locator('.chip--warn', { hasText: 'edited' }).textContent(), '2 edited');
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('nimra.themeOverrides'))), { '--accent': '#ff00aa', '--bg': '#203040' });

  const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Download .json' }).click()]);
  assert.equal(download.suggestedFilename(), 'nimra-theme-daylight.json');
  const text = await readFile(await download.path(), 'utf8');
  const exported = JSON.parse(text);
  assert.deepEqual(Object.keys(exported), ['name', 'basedOn', 'exportedAt', 'tokens']);
  assert.equal(exported.name, 'Daylight');
  assert.equal(exported.basedOn, 'daylight');
  assert.match(exported.exportedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.equal(Object.keys(exported.tokens).length, 15);
  assert.equal(exported.tokens['--accent'], '#ff00aa');
  assert.equal(exported.tokens['--text'], '#1f2328');
  assert.equal(text.split('\n')[1], '  "name": "Daylight",', 'indented by two spaces');

  await page.getByRole('button', { name: 'Copy JSON' }).click();
  await page.getByRole('button', { name: 'Copied' }).waitFor();
  const copied = JSON.parse(await page.evaluate(() => navigator.clipboard.readText()));
  assert.deepEqual(Object.keys(copied), ['name', 'basedOn', 'tokens']);
  assert.deepEqual(copied.tokens, exported.tokens);
  await page.getByRole('button', { name: 'Copy JSON' }).waitFor({ timeout: 3000 });

  await page.getByRole('button', { name: 'Reset' }).click();
  await page.getByText('Back to the stock theme.').waitFor();
  assert.equal(await rootToken(page, '--accent'), '#0969da');
  assert.equal(await page.evaluate(() => localStorage.getItem('nimra.themeOverrides')), null);

  // the downloaded file, renamed and carrying keys no theme has, comes back in
  const pasted = { ...exported, name: 'Studio test', script: 'alert(1)', tokens: { ...exported.tokens, '--glow': 'red', '--bg': '  #101820  ', '--text': 7 } };
  await page.getByPlaceholder('{ "name": "Mine", "tokens": { "--accent": "#ff00aa" } }').fill(JSON.stringify(pasted));
  await page.getByRole('button', { name: 'Apply pasted theme' }).click();
  await page.getByText('Applied Studio test theme.').waitFor();
  assert.equal(await rootToken(page, '--glow'), '');
  assert.equal(await rootToken(page, '--bg'), '#101820');
  assert.equal(await bodyBackground(page), 'rgb(16, 24, 32)');
  assert.equal(await tokenField(page, 'Text').inputValue(), '#1f2328', 'a number is no token value');
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('nimra.themeOverrides')));
  assert.equal(Object.keys(stored).length, 14);
  assert.equal(stored['--bg'], '#101820');
  assert.equal(stored['--glow'], undefined);
  await page.getByPlaceholder('{ "name": "Mine", "tokens": { "--accent": "#ff00aa" } }').fill('{"tokens": []}');
  await page.getByRole('button', { name: 'Apply pasted theme' }).click();
  await page.getByText('None of the expected tokens were present.').waitFor();
  assert.equal(await rootToken(page, '--bg'), '#101820', 'a failed import changes nothing');
  await page.locator('.theme-grid').scrollIntoViewIfNeeded();
  await page.screenshot({ path: artifactPath('settings-theme-studio.png') });

  await page.reload();
  await page.getByRole('heading', { name: 'Theme family' }).waitFor();
  assert.equal(await bodyBackground(page), 'rgb(16, 24, 32)');
  assert.equal(await rootToken(page, '--accent'), '#ff00aa');
  assert.equal(await tokenField(page, 'Window').inputValue(), '#101820');
  assert.deepEqual(await page.locator('.theme-card--active .theme-card__name').allTextContents(), ['Daylight']);

  // another window of the same profile starts in the stored theme
  const chat = await context.newPage();
  await chat.goto(`${app.url}/index.html#/chat`);
  await chat.waitForSelector('.chat');
  assert.equal(await bodyBackground(chat), 'rgb(16, 24, 32)');
  assert.equal(await chat.evaluate(() => document.documentElement.style.colorScheme), 'light');

  // choosing a family again drops every override, for the next start too
  await page.locator('.theme-card', { hasText: 'Ember' }).click();
  assert.equal(await bodyBackground(page), 'rgb(20, 16, 16)');
  await page.reload();
  await page.getByRole('heading', { name: 'Theme family' }).waitFor();
  assert.equal(await rootToken(page, '--accent'), '#f0a04b');
  assert.equal(await page.locator('.chip--warn', { hasText: 'edited' }).count(), 0);
  assert.deepEqual(errors, []);
});

test('a stored id that names no theme marks no card and exports as midnight', async (t) => {
  const context = await browser.newContext({ acceptDownloads: true });
  t.after(() => context.close());
  await context.addInitScript(() => localStorage.setItem('nimra.theme', 'retired'));
  const { page } = await openSettings(context);
  assert.equal(await page.locator('.theme-card--active').count(), 0);
  assert.equal(await page.evaluate(() => document.documentElement.style.colorScheme), 'dark');
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Download .json' }).click()]);
  assert.equal(download.suggestedFilename(), 'nimra-theme-retired.json');
  const doc = JSON.parse(await readFile(await download.path(), 'utf8'));
  assert.equal(doc.basedOn, 'midnight');
});
