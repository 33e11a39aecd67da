// The dashboard window's subscription to the shell's route event; the shell bridge has no
// method for it because no other window acts on a route. The application's root makes it as
// the page starts, so a route sent while the page loads (or waits behind the sign-in gate)
// reaches it.
import * as native from '../core/native';
import { sectionFromHash } from './sections';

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

/**
 * Shows the section a route names (Overview for any other text) by the location hash, which
 * the dashboard follows. Replaced, not pushed: the page keeps no history of routes, and a route
 * that names no section, however long, never becomes part of the address.
 */
export function showSection(route: string) {
  window.location.replace(`#/${sectionFromHash(`#/${route}`)}`);
}

/** The dashboard's routes from the shell, shown as they come. */
export function followRoutes(): Promise<(() => void) | null> {
  return onRoute(showSection);
}
