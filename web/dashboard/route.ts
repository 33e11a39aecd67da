// The dashboard window's own subscription to the shell's route event; the shell bridge has no
// method for it because no other window acts on a route.
import * as native from '../core/native';

export const routeEvent = 'nimra://route';

/** Calls the handler with each route the shell announces; null in a plain browser. */
export async function onRoute(handler: (route: string) => void): Promise<(() => void) | null> {
  if (!native.isNative) return null;
  try {
    return await native.listen<unknown>(routeEvent, (payload) => handler(typeof payload === 'string' ? payload : ''));
  } catch (error) {
    console.warn('could not subscribe to route events', error);
    return null;
  }
}
