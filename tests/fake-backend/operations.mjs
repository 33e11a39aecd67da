// The backend operations that the fake answers. Each view's tests grow this table with the
// operations that view calls; answers follow the response types the web client expects.

export function createState({ multiUser = false } = {}) {
  return {
    multiUser,
    sequence: 0,
    events: [],
    dotStatus: 'IDLE',
    emit: () => undefined,
  };
}

export function registerOperations(api) {
  api.route('GET', '/health', () => ({ status: 'ok', service: 'nimra-backend (fake)' }));

  // Polling fallback of the event stream: every kept event after the cursor.
  api.route('GET', '/events', ({ query }) => {
    const after = Number(query.get('after') ?? -1);
    const events = api.state.events.filter((e) => e.sequence > after);
    return { after: api.state.sequence, events, dot_status: api.state.dotStatus };
  });
}
