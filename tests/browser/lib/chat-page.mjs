// Helpers of the chat window's browser tests: open the chat route and wait for the window,
// hand files to the page by drop and paste, and read the fake backend's chat requests.

/** A 2 x 2 PNG, for thumbnails that really decode. */
export const tinyPng = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEUlEQVR4nGMIOLHgPwgzwBgAXgQK3T9aQL4AAAAASUVORK5CYII=',
  'base64',
);

export async function openChat(browser, appUrl, { width = 1280, height = 820 } = {}) {
  const page = await browser.newPage({ viewport: { width, height } });
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  page.on('console', (msg) => {
    // A failed load is reported below with its address.
    if (msg.type() === 'error' && !msg.text().startsWith('Failed to load resource')) problems.push(msg.text());
  });
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`${response.status()} ${response.request().method()} ${response.url()}`);
  });
  await page.goto(`${appUrl}/index.html#/chat`);
  await page.waitForSelector('.chat .chat__composer');
  await page.waitForSelector('.chip--ok');
  return { page, problems };
}

/** Dispatches a drop of the given files ({name, type, base64}) on the element. */
export function dropFiles(page, selector, files) {
  return page.evaluate(
    ({ selector, files }) => {
      const target = document.querySelector(selector);
      const transfer = new DataTransfer();
      for (const f of files) {
        const bytes = Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0));
        transfer.items.add(new File([bytes], f.name, { type: f.type }));
      }
      const fire = (type) => {
        const event = new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true });
        target.dispatchEvent(event);
        return event.defaultPrevented;
      };
      return { dragover: fire('dragover'), drop: fire('drop') };
    },
    { selector, files },
  );
}

/** Dispatches a paste carrying the given files on the element. */
export function pasteFiles(page, selector, files) {
  return page.evaluate(
    ({ selector, files }) => {
      const transfer = new DataTransfer();
      for (const f of files) {
        const bytes = Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0));
        transfer.items.add(new File([bytes], f.name, { type: f.type }));
      }
      const event = new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true });
      document.querySelector(selector).dispatchEvent(event);
      return event.defaultPrevented;
    },
    { selector, files },
  );
}

export async function chatRequests(backend) {
  return (await backend.requests()).filter((r) => r.method === 'POST' && r.path === '/chat');
}

export async function waitFor(predicate, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}
