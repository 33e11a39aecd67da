// Each kind of window has its own module of code and styles, so a page evaluates only its own
// window's views: the four pages kept loaded in the one web process would otherwise each hold
// every window's code.
import type { ComponentType } from 'react';
import type { WindowKind } from './kind';

type ViewModule = { default: ComponentType };

const modules: Record<WindowKind, () => Promise<ViewModule>> = {
  chat: () => import('./views/chat'),
  dot: () => import('./views/dot'),
  panel: () => import('./views/panel'),
  dashboard: () => import('./views/dashboard'),
  overlay: () => import('./views/overlay'),
};

const loading = new Map<WindowKind, Promise<ComponentType>>();

/**
 * The view of a kind of window, once its module has loaded. It never fails: a module that
 * cannot be loaded gives a view that fails as it renders, so the window's boundary says what
 * is missing instead of leaving the window blank; the next ask tries the module again.
 */
export function loadView(kind: WindowKind): Promise<ComponentType> {
  let view = loading.get(kind);
  if (!view) {
    view = modules[kind]().then(
      (module) => module.default,
      (error: unknown) => {
        loading.delete(kind);
        console.error(`could not load the ${kind} window's view`, error);
        return function NotLoaded(): never {
          throw error instanceof Error ? error : new Error(String(error));
        };
      },
    );
    loading.set(kind, view);
  }
  return view;
}
