// The updater's test page script. The integration test runs it inside a page of the real shell
// (through the test variant's control socket) and it calls the shell exactly as
// web/core/native.ts does: plugin:updater|check, then plugin:updater|download_and_install with a
// channel for the progress. It answers what it saw.
//
// The test appends the call, e.g. `return await updaterProbe({ installs: 2 });`.

async function updaterProbe({ installs = 1 } = {}) {
  const ipc = window.__NIMRA_IPC__;
  const text = (e) => (e && e.message !== undefined ? e.message : String(e));
  const settle = (promise) =>
    promise.then(
      (value) => ({ ok: true, value: value === undefined ? null : value }),
      (e) => ({ ok: false, error: text(e) }),
    );

  const out = { label: ipc.label };
  out.check = await settle(ipc.invoke('plugin:updater|check'));
  if (!out.check.ok || !out.check.value) return out;

  // Both banners may ask at once; the calls go out back to back.
  const runs = [];
  for (let i = 0; i < installs; i += 1) {
    const run = { events: [], eventsWhenAnswered: -1 };
    const channel = ipc.channel((message) => run.events.push(message));
    run.answer = settle(ipc.invoke('plugin:updater|download_and_install', { onEvent: channel.id })).then((a) => {
      run.eventsWhenAnswered = run.events.length;
      channel.close();
      return a;
    });
    runs.push(run);
  }
  out.installs = [];
  for (const run of runs) {
    const answer = await run.answer;
    out.installs.push({ answer, events: run.events, eventsWhenAnswered: run.eventsWhenAnswered });
  }
  // The shell still answers afterwards: the running version is whole.
  out.checkAgain = await settle(ipc.invoke('plugin:updater|check'));
  return out;
}
