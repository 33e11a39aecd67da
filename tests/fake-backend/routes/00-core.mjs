// Health and the polling side of the event stream.
export function register(api) {
  api.route('GET', '/health', () => ({ status: 'ok', service: 'nimra-backend (fake)' }));

  // Every kept event after the cursor.
  api.route('GET', '/events', ({ query }) => {
    const after = Number(query.get('after') ?? -1);
    const events = api.state.events.filter((e) => e.sequence > after);
    return { after: api.state.sequence, events, dot_status: api.state.dotStatus };
  });
}
