// Which window a page is: the shell's label, or in a plain browser the location hash. Kept
// apart from the views so that a page can tell its kind before any view's code is loaded.
import { shellBridge } from '../core/bridge';

export type WindowKind = 'chat' | 'dot' | 'panel' | 'dashboard' | 'overlay';

export const dashboardRoutes = [
  'dashboard',
  'guide',
  'overview',
  'tasks',
  'automations',
  'approvals',
  'memory',
  'identity',
  'skills',
  'activity',
  'security',
  'doctor',
  'settings',
] as const;

/** Inside the shell the window's label; in a plain browser the location hash. */
export function windowKind(): WindowKind {
  if (shellBridge.isNative) return shellBridge.label() as WindowKind;
  const route = window.location.hash.replace(/^#/, '').replace(/^\//, '');
  if (route === 'dot' || route === 'panel' || route === 'overlay') return route;
  if ((dashboardRoutes as readonly string[]).includes(route)) return 'dashboard';
  return 'chat';
}
