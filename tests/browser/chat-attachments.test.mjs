// Files attached in the chat window by the picker, by dropping and by pasting reach the backend
// as exactly {name, mime, data}; a file dropped outside the composer is ignored.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStack } from './lib/harness.mjs';
import { chatRequests, dropFiles, openChat, pasteFiles, tinyPng, waitFor } from './lib/chat-page.mjs';

let app;
let backend;
let browser;
useStack((s) => ({ app, backend, browser } = s));

const b64 = (text) => Buffer.from(text).toString('base64');

test('a picked, a dropped and a pasted file go with the message as name, mime and data', async () => {
  const { page, problems } = await openChat(browser, app.url);
  await backend.control('reset');

  await page.setInputFiles('input.hidden-file', {
    name: 'picked notes.md',
    mimeType: 'text/markdown',
    buffer: Buffer.from('# picked\n- one\n'),
  });
  await page.waitForSelector('.attach-chip >> text=picked notes.md');

  const dropped = await dropFiles(page, '.chat__composer', [{ name: 'dropped.png', type: 'image/png', base64: tinyPng.toString('base64') }]);
  assert.deepEqual(dropped, { dragover: true, drop: true });
  await page.waitForSelector('.attach-chip--image img.attach-chip__thumb[alt="dropped.png"]');

  const pasted = await pasteFiles(page, '.composer textarea', [{ name: 'pasted.json', type: 'application/json', base64: b64('{"a":1}') }]);
  assert.equal(pasted, true, 'a paste carrying files is not pasted as text');
  await page.waitForSelector('.attach-chip >> text=pasted.json');
  assert.equal(await page.inputValue('.composer textarea'), '');

  assert.equal(
    await page.textContent('.attach-strip__limit'),
    'images ≤ 5.0 MB each · files ≤ 256 KB each',
  );
  assert.equal(await page.getAttribute('.composer textarea', 'placeholder'), 'Tell Nimra what to do with what you attached…');

  await page.fill('.composer textarea', 'Summarise these three');
  await page.press('.composer textarea', 'Enter');

  const [request] = await waitFor(async () => {
    const list = await chatRequests(backend);
    return list.length ? list : null;
  }, { what: 'the /chat request' });
  assert.equal(request.body.message, 'Summarise these three');
  assert.deepEqual(request.body.context.attachments, [
    { name: 'picked notes.md', mime: 'text/markdown', data: b64('# picked\n- one\n') },
    { name: 'dropped.png', mime: 'image/png', data: tinyPng.toString('base64') },
    { name: 'pasted.json', mime: 'application/json', data: b64('{"a":1}') },
  ]);
  for (const entry of request.body.context.attachments) assert.deepEqual(Object.keys(entry), ['name', 'mime', 'data']);

  // The strip empties; the user's message shows what went with it.
  await page.waitForSelector('.attach-strip', { state: 'detached' });
  const bubble = page.locator('.chat__message--user').last();
  await bubble.locator('img.chat__bubble-image[alt="dropped.png"]').waitFor();
  assert.deepEqual(await bubble.locator('.chat__bubble-file').allTextContents(), ['picked notes.md', 'pasted.json']);
  assert.deepEqual(problems, []);
  await page.close();
});

test('refused files are listed with their reasons, and a drop outside the composer is ignored', async () => {
  const { page } = await openChat(browser, app.url);
  await page.setInputFiles('input.hidden-file', [
    { name: 'logo.svg', mimeType: 'image/svg+xml', buffer: Buffer.from('<svg/>') },
    { name: 'big.txt', mimeType: 'text/plain', buffer: Buffer.alloc(262_145, 'a') },
    { name: 'edge.txt', mimeType: 'text/plain', buffer: Buffer.alloc(262_144, 'a') },
  ]);
  await page.waitForSelector('.attach-rejects');
  assert.deepEqual(await page.locator('.attach-rejects > div').allTextContents(), [
    'logo.svg — image/svg+xml is not supported — images (PNG/JPEG/WebP/GIF) or text files only',
    'big.txt — 256 KB — the limit is 256 KB per text file',
  ]);
  assert.deepEqual(await page.locator('.attach-chip__name').allTextContents(), ['edge.txt']);

  const outside = await dropFiles(page, '.chat__scroll', [{ name: 'stray.txt', type: 'text/plain', base64: b64('stray') }]);
  assert.deepEqual(outside, { dragover: true, drop: true }, 'the page keeps a stray drop from opening the file');
  await page.waitForTimeout(200);
  assert.deepEqual(await page.locator('.attach-chip__name').allTextContents(), ['edge.txt']);
  assert.match(page.url(), /index\.html#\/chat$/);

  await page.click('.attach-rejects >> text=dismiss');
  await page.waitForSelector('.attach-rejects', { state: 'detached' });
  await page.close();
});
