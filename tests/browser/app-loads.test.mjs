// The built page in a plain browser: it renders under its own policy and reaches the fake
// backend on the loopback port.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './lib/harness.mjs';

let app;
let backend;
let browser;
useStack((s) => ({ app, backend, browser } = s));

test('the chat route renders without policy violations', async () => {
  const page = await browser.newPage();
  const violations = [];
  page.on('console', (msg) => {
    if (/Content Security Policy/i.test(msg.text())) violations.push(msg.text());
  });
  await page.goto(`${app.url}/index.html#/chat`);
  await page.waitForSelector('#root > *');
  assert.deepEqual(violations, []);
  const fonts = await page.evaluate(async () => {
    await document.fonts.ready;
    return [...document.fonts].filter((f) => f.status !== 'error').map((f) => f.family.replace(/"/g, ''));
  });
  assert.ok(fonts.includes('Manrope'), `fonts: ${fonts}`);
});

test('the page may reach the backend port and nothing else', async () => {
  const page = await browser.newPage();
  await page.goto(`${app.url}/index.html#/chat`);
  const result = await page.evaluate(async () => {
    const probe = async (url) => {
      try {
        const res = await fetch(url);
        return res.status;
      } catch {
        return 'refused';
      }
    };
    return { backend: await probe('http://127.0.0.1:8756/health'), other: await probe('http://127.0.0.1:8757/health') };
  });
  assert.equal(result.backend, 200);
  assert.equal(result.other, 'refused');
  const log = await backend.requests();
  assert.ok(log.some((r) => r.path === '/health' && r.origin === app.url), JSON.stringify(log));
});
