// Helpers of the dot, panel and overlay browser tests: a stand-in for the page bridge that the
// shell injects (so a page runs as it does inside the shell), and the fake backend's log.

/**
 * Puts a fake shell bridge on every page the context opens, labelled `label`. The page's
 * invokes are kept in window.__fakeShell.invoked; window.__fakeShell.answer(command, args), when
 * a test sets it, answers them (a thrown error is the command's failure); fire(event, payload)
 * delivers a shell event.
 */
export function installFakeShell(page, label) {
  return page.addInitScript((windowLabel) => {
    const handlers = {};
    let next = 1;
    const shell = {
      invoked: [],
      answer: null,
      fire(event, payload) {
        for (const handler of Object.values(handlers[event] ?? {})) handler(payload);
      },
    };
    window.__fakeShell = shell;
    window.__NIMRA_IPC__ = {
      label: windowLabel,
      async invoke(command, args) {
        shell.invoked.push([command, args ?? null]);
        return shell.answer ? shell.answer(command, args) : null;
      },
      channel: () => ({ id: 0, close() {} }),
      async listen(event, handler) {
        const id = next++;
        (handlers[event] ??= {})[id] = handler;
        return id;
      },
      async unlisten(event, id) {
        delete handlers[event]?.[id];
      },
    };
  }, label);
}

/** The commands the page invoked, in order, without the ones every page makes at start. */
export async function invokedCommands(page, { all = false } = {}) {
  const invoked = await page.evaluate(() => window.__fakeShell.invoked);
  const startup = new Set(['dot_enabled', 'voice_state', 'load_dot_position', 'plugin:updater|check', 'plugin:window|set_outline_parts']);
  return invoked.filter(([command]) => all || !startup.has(command));
}

export async function backendRequests(backend, method, path) {
  return (await backend.requests()).filter((r) => r.method === method && r.path === path);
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

/** Records the page's errors (a failed load is reported with its address). */
export function watchProblems(page) {
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  page.on('console', (msg) => {
    if (msg.type() === 'error' && !msg.text().startsWith('Failed to load resource')) problems.push(msg.text());
  });
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`${response.status()} ${response.request().method()} ${response.url()}`);
  });
  return problems;
}
