// The overlay's route as the shell's overlay window shows it, with a stand-in shell bridge: a
// drag has the shell picture the rectangle in desktop pixels with the layer cleared, a picture
// that still shows the box is taken again, the result goes to finish_selection; a failed
// capture can be retried; Escape cancels.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { artifactPath, useStack } from './lib/harness.mjs';
import { installFakeShell, invokedCommands, waitFor, watchProblems } from './lib/surfaces-page.mjs';

let app;
let browser;
useStack((s) => ({ app, browser } = s));

async function openOverlay({ scale = 1 } = {}) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 }, deviceScaleFactor: scale });
  const problems = watchProblems(page);
  await installFakeShell(page, 'overlay');
  await page.goto(`${app.url}/index.html#/overlay`);
  await page.locator('.select-overlay').waitFor();
  // The shell's capture: a picture of the asked size, painted in the box's border colour while
  // `box` pictures remain (the screen still showing the box), grey afterwards. What the page
  // showed when each capture was asked for is kept too.
  await page.evaluate(() => {
    window.__captures = [];
    window.__boxPictures = 1;
    const picture = (width, height, colour) => {
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const context = canvas.getContext('2d');
      context.fillStyle = colour;
      context.fillRect(0, 0, width, height);
      return canvas.toDataURL('image/png').split(',')[1];
    };
    window.__fakeShell.answer = (command, args) => {
      if (command !== 'capture_region') return null;
      const layer = document.querySelector('.select-overlay');
      window.__captures.push({
        drawn: layer.querySelectorAll('.select-overlay__hint, .select-overlay__box').length,
        tint: getComputedStyle(layer).backgroundColor,
      });
      if (window.__failCapture) return Promise.reject(new Error('screen capture failed: no screen'));
      const { width, height } = args.region;
      const box = window.__boxPictures-- > 0;
      const colour = box ? getComputedStyle(document.documentElement).getPropertyValue('--accent') : '#808080';
      return { image: picture(width, height, colour), width, height };
    };
  });
  return { page, problems };
}

async function drag(page, from, to) {
  await page.mouse.move(from[0], from[1]);
  await page.mouse.down();
  await page.mouse.move((from[0] + to[0]) / 2, (from[1] + to[1]) / 2, { steps: 4 });
  await page.mouse.move(to[0], to[1], { steps: 4 });
  await page.mouse.up();
}

const hints = (page) => page.locator('.select-overlay__hint').allTextContents();

test('a drag is pictured with the layer cleared, again while the box shows, and finishes the selection', async () => {
  const { page, problems } = await openOverlay({ scale: 2 });
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');
  assert.equal(await page.locator('.select-overlay').evaluate((l) => getComputedStyle(l).cursor), 'crosshair');
  assert.deepEqual(await hints(page), ['Drag to select a region · Esc to cancel']);

  await page.mouse.move(700, 500);
  await page.mouse.down();
  await page.mouse.move(450, 300, { steps: 4 });
  await page.mouse.move(300, 200, { steps: 4 });
  await page.screenshot({ path: artifactPath('surfaces-overlay-drag.png') });
  await page.mouse.up();

  const finish = await waitFor(async () => (await invokedCommands(page)).find(([c]) => c === 'finish_selection'), {
    what: 'finish_selection',
  });
  const captures = (await invokedCommands(page)).filter(([c]) => c === 'capture_region');
  // 400 x 300 CSS pixels at 300, 200 of a window that stands at screenX, screenY, on a
  // display at 200 %: desktop pixels.
  const at = await page.evaluate(() => [window.screenX, window.screenY]);
  const region = { x: (at[0] + 300) * 2, y: (at[1] + 200) * 2, width: 800, height: 600 };
  assert.deepEqual(captures, [
    ['capture_region', { region }],
    ['capture_region', { region }],
  ]);
  assert.deepEqual(await page.evaluate(() => window.__captures), [
    { drawn: 0, tint: 'rgba(0, 0, 0, 0)' },
    { drawn: 0, tint: 'rgba(0, 0, 0, 0)' },
  ]);
  const { payload } = finish[1];
  assert.deepEqual(Object.keys(payload), ['image', 'region', 'application', 'window_title']);
  assert.deepEqual([payload.region, payload.application, payload.window_title], [region, '', '']);
  const grey = await page.evaluate(async (image) => {
    const img = new Image();
    img.src = `data:image/png;base64,${image}`;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0);
    return [img.naturalWidth, img.naturalHeight, ...context.getImageData(0, 0, 1, 1).data];
  }, payload.image);
  assert.deepEqual(grey, [800, 600, 128, 128, 128, 255], 'the picture taken once the box had gone');
  // Busy until the shell closes the window: the layer is back, with the bottom pill.
  assert.deepEqual(await hints(page), ['Capturing…', 'Sending to Nimra…']);
  await page.screenshot({ path: artifactPath('surfaces-overlay-busy.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

test('a rectangle under 8 pixels is refused, a failed capture can be tried again, Escape cancels', async () => {
  const { page } = await openOverlay();
  await drag(page, [100, 100], [107, 300]);
  assert.deepEqual(await hints(page), ['Selection too small — drag a larger area']);
  assert.equal(await page.locator('.select-overlay__box').count(), 0);
  // the overlay only asked the shell for its backdrop when it opened
  assert.deepEqual((await invokedCommands(page)).map(([c]) => c), ['overlay_backdrop']);

  await page.evaluate(() => (window.__failCapture = true));
  await drag(page, [100, 100], [108, 108]);
  await waitFor(async () => (await hints(page)).join() === 'Capture failed', { what: 'the failure' });
  assert.deepEqual(
    (await invokedCommands(page)).map(([c]) => c),
    ['overlay_backdrop', 'capture_region'],
  );
  await page.evaluate(() => {
    window.__failCapture = false;
    window.__boxPictures = 0;
  });
  await drag(page, [100, 100], [300, 200]);
  await waitFor(async () => (await invokedCommands(page)).some(([c]) => c === 'finish_selection'), {
    what: 'the second try',
  });

  await page.keyboard.press('Escape');
  await waitFor(async () => (await invokedCommands(page)).some(([c]) => c === 'cancel_selection'), {
    what: 'the cancel',
  });
  await page.close();
});
