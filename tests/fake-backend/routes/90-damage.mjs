// A test switch that damages every successful answer in one way, so tests can see the web
// application hold against a backend that sends wrong types:
//   POST /__fake/damage { kind }   (kind "" or absent: answers are whole again)
// The realtime socket is left whole; the polled /events answer is damaged like the rest.
const damages = {
  // every text replaced by an empty object
  'texts-as-objects': (value) => reshape(value, { text: () => ({}) }),
  // every text replaced by a number
  'texts-as-numbers': (value) => reshape(value, { text: () => 42 }),
  // every number replaced by a text
  'numbers-as-texts': (value) => reshape(value, { number: () => 'many' }),
  // every list replaced by null
  'null-lists': (value) => reshape(value, { list: () => null }),
  // every entry of every list replaced by null
  'null-entries': (value) => reshape(value, { list: (list) => list.map(() => null) }),
  // every object below the answer itself emptied
  'empty-objects': (value) => reshape(value, { object: (v, depth) => (depth > 0 ? {} : v) }),
  // a body that is not JSON at all
  'not-json': (_, api) => api.raw('<html>upstream proxy error</html>'),
};

function reshape(value, change, depth = 0) {
  if (typeof value === 'string') return change.text ? change.text(value) : value;
  if (typeof value === 'number') return change.number ? change.number(value) : value;
  if (Array.isArray(value)) {
    if (change.list) return change.list(value);
    return value.map((item) => reshape(item, change, depth + 1));
  }
  if (value && typeof value === 'object') {
    const kept = change.object ? change.object(value, depth) : value;
    return Object.fromEntries(Object.entries(kept).map(([key, item]) => [key, reshape(item, change, depth + 1)]));
  }
  return value;
}

export function register(api) {
  let kind = '';
  api.control('damage', (body = {}) => {
    const wanted = String(body.kind ?? '');
    if (wanted && !Object.hasOwn(damages, wanted)) return { ok: false, kinds: Object.keys(damages) };
    kind = wanted;
    return { ok: true, kind };
  });
  api.reshape = (answer) => (kind ? damages[kind](answer, api) : answer);
}
