// The page script that the shell injects at document start into the top frame of its own pages
// (app://localhost) only. It is the page's whole road to the shell: web/core/native.ts wraps
// window.__NIMRA_IPC__ for the web application. The placeholders are replaced per window with
// JSON string literals when the window is created.
(() => {
  'use strict';
  // WebKit's match pattern for the script is looser than the shell's own-page check (host
  // case, a port, user information pass it), so the script itself holds to the shell's rule
  // before it exposes anything. The document's address is the one the shell sees (location
  // leaves user information out), and nothing of the page has run yet to change what it says.
  if (!String(document.URL).startsWith(__NIMRA_OWN_ORIGIN__ + '/')) return;
  const LABEL = __NIMRA_LABEL__;
  const INVOKE_KEY = __NIMRA_INVOKE_KEY__;
  const DELIVERY_KEY = __NIMRA_DELIVERY_KEY__;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.__NIMRA_HANDLER__;
  if (!port || window.__NIMRA_IPC__) return;
  // Taken now, before any page script runs, so later changes to these globals cannot reroute
  // or read the bridge's traffic.
  const post = port.postMessage.bind(port);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const listeners = new Map(); // subscription id -> { event, handler }
  const asked = new Map(); // subscription id not answered yet -> { event, early: [payload] }
  const channels = new Map(); // channel id -> handler
  let nextId = 1;

  // Bytes travel as base64 text.
  const toBase64 = window.btoa.bind(window);
  function bytesOf(payload) {
    const view =
      payload instanceof ArrayBuffer
        ? new Uint8Array(payload)
        : new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
    let binary = '';
    for (let i = 0; i < view.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, view.subarray(i, i + 0x8000));
    }
    return toBase64(binary);
  }

  function answer(reply) {
    if (typeof reply !== 'string' || reply.length === 0) throw 'the shell sent an unreadable answer';
    if (reply[0] === 'o') return reply.length > 1 ? parse(reply.slice(1)) : undefined;
    throw reply.slice(1);
  }

  // The answer to an invoke or a paste comes as the reply's error text behind one of these
  // marks (as it stands, or as a JSON string literal when it holds what C text cannot): it may
  // come long after the message, when the shell can no longer make a value for it. An error
  // without a mark is the engine's own.
  const LATER = __NIMRA_LATER_MARK__;
  const LATER_JSON = __NIMRA_LATER_JSON_MARK__;
  function answerLater(e) {
    const text = e !== null && typeof e === 'object' ? e.message : null;
    if (typeof text === 'string' && text.startsWith(LATER)) return answer(text.slice(LATER.length));
    if (typeof text === 'string' && text.startsWith(LATER_JSON)) return answer(parse(text.slice(LATER_JSON.length)));
    throw String(e && e.message ? e.message : e);
  }

  function invoke(command, args) {
    let message;
    try {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        message = { k: INVOKE_KEY, c: String(command), b: bytesOf(args) };
      } else {
        message = { k: INVOKE_KEY, c: String(command), a: stringify(args == null ? {} : args) };
      }
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return post(message).then(answer, answerLater);
  }

  function channel(handler) {
    const id = nextId++;
    channels.set(id, handler);
    return Object.freeze({ id, close: () => void channels.delete(id) });
  }

  // A handler runs only for a subscription the shell accepted: it is added when the answer
  // comes, so a window that may not subscribe never runs it. What the shell sends for the
  // subscription before its answer is here (the events it kept for the page, and events of
  // the name sent meanwhile) waits, and runs in order as soon as the answer has come.
  function listen(event, handler) {
    const name = String(event);
    const id = nextId++;
    const early = [];
    asked.set(id, { event: name, early });
    return invoke('plugin:event|listen', { event: name, handler: id }).then(
      (accepted) => {
        asked.delete(id);
        if (accepted !== id) throw 'the shell did not accept the subscription';
        listeners.set(id, { event: name, handler });
        for (const payload of early) {
          if (!listeners.has(id)) break; // ended by one of them
          run(handler, payload);
        }
        return id;
      },
      (e) => {
        asked.delete(id);
        throw e;
      },
    );
  }

  // Files from outside the shell: the page cannot read a dropped or pasted file itself here,
  // so the shell reads what the user handed it and sends it on. `handler` gets the drag's
  // messages ({kind: "over" | "leave" | "drop", ...}); `maxBytes` is the largest file worth
  // reading. The shell takes drops for one handler a page; a new one replaces it.
  function drops(handler, maxBytes) {
    const id = nextId++;
    channels.set(id, handler);
    const asked = post({ k: INVOKE_KEY, drops: id, max: Number(maxBytes) }).then(answer);
    return Object.freeze({
      id,
      asked,
      close: () => {
        if (!channels.delete(id)) return;
        void post({ k: INVOKE_KEY, dropsEnd: id }).catch(() => undefined);
      },
    });
  }

  // The clipboard's files or image for the paste the user just made (none for a paste of
  // text, or when no paste key was pressed in this window).
  function pastedFiles(maxBytes) {
    return post({ k: INVOKE_KEY, paste: true, max: Number(maxBytes) }).then(answer, answerLater);
  }

  function unlisten(event, id) {
    listeners.delete(id);
    return invoke('plugin:event|unlisten', { event: String(event), eventId: id }).then(() => undefined);
  }

  function run(handler, value) {
    try {
      handler(value);
    } catch (e) {
      console.error(e);
    }
  }

  // The shell calls this with function arguments, never with script text: an event's name and
  // its JSON payload, or a channel id and its JSON message.
  function deliver(key, kind, target, payloadJson) {
    if (key !== DELIVERY_KEY) return false;
    const payload = parse(payloadJson);
    if (kind === 'event') {
      for (const { event, early } of asked.values()) {
        if (event === target) early.push(payload);
      }
      for (const { event, handler } of Array.from(listeners.values())) {
        if (event === target) run(handler, payload);
      }
    } else if (kind === 'held') {
      // Kept by the shell until this subscription was made, and sent to it alone.
      const listener = listeners.get(target);
      const waiting = asked.get(target);
      if (listener) run(listener.handler, payload);
      else if (waiting) waiting.early.push(payload);
    } else if (kind === 'channel') {
      const handler = channels.get(target);
      if (handler) run(handler, payload);
    }
    return true;
  }

  // The application has made the subscriptions it makes as it starts: the shell hands over
  // what it kept for them and lets go of the rest, and keeps nothing for this page from then on.
  function started() {
    return post({ k: INVOKE_KEY, started: true }).then(
      () => undefined,
      () => undefined,
    );
  }

  Object.defineProperty(window, '__NIMRA_DELIVER__', { value: deliver });
  Object.defineProperty(window, '__NIMRA_IPC__', {
    value: Object.freeze({ label: LABEL, invoke, channel, listen, unlisten, drops, pastedFiles, started }),
    enumerable: true,
  });
  // The page says when it is ready: once the document is parsed and its scripts have run. The
  // shell keeps the events that come before the page first subscribes to them on its own.
  const announce = () => void post({ k: INVOKE_KEY, ready: true }).catch(() => undefined);
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', announce, { once: true });
  } else {
    announce();
  }
})();
