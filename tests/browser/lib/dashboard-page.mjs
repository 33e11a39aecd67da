// Helpers of the dashboard's browser tests: open a dashboard section in a plain browser with
// the page's problems collected, and read the fake backend's requests.

/**
 * Opens the dashboard on a section. With `clock`, the page's timers run on Playwright's clock,
 * so a test can jump over a refresh interval instead of waiting for it.
 */
export async function openDashboard(browser, appUrl, section = 'dashboard', { clock = false, width = 1180, height = 780 } = {}) {
  const page = await browser.newPage({ viewport: { width, height } });
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  page.on('console', (msg) => {
    if (msg.type() === 'error' && !msg.text().startsWith('Failed to load resource')) problems.push(msg.text());
  });
  page.on('response', (response) => {
    // the page asks for no icon; the browser does on its own
    if (response.status() >= 400 && !response.url().endsWith('/favicon.ico')) {
      problems.push(`${response.status()} ${response.request().method()} ${response.url()}`);
    }
  });
  if (clock) await page.clock.install();
  await page.goto(`${appUrl}/index.html#/${section}`);
  await page.waitForSelector('.dashboard .sidebar__footer .chip--ok');
  return { page, problems };
}

/** The requests of the fake backend that match a method and a path (a text or a pattern). */
export async function requestsTo(backend, method, path) {
  const log = await backend.requests();
  return log.filter((r) => r.method === method && (typeof path === 'string' ? r.path === path : path.test(r.path)));
}

/** Clicks a sidebar entry by its label. */
export function section(page, label) {
  return page.locator('.sidebar__item', { hasText: new RegExp(`^${label}`) }).click();
}
