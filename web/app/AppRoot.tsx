// The root of every window: shows the view of the window's kind, applies the saved theme,
// connects this window's store to the backend and answers the shell's events.
import { useEffect, useRef, useState, type ComponentType } from 'react';
import { shellBridge } from '../core/bridge';
import { subscriptionsMade } from '../core/native';
import { appStore, setSelectionSource, windowCaptureFailed } from '../core/store';
import { applyTheme, savedThemeId } from '../core/theme';
import { selectionFromPayload, type SelectionPayload } from '../core/types';
import { ViewBoundary } from '../core/ViewBoundary';
import { requestSelection, resolveSelection, selectionEnded } from '../capture/selection';
import { followRoutes } from '../dashboard/route';
import { windowKind, type WindowKind } from './kind';
import { loadView } from './views';

export { dashboardRoutes, windowKind, type WindowKind } from './kind';
export { loadView } from './views';

setSelectionSource((options) => requestSelection(undefined, options));

const transparentKinds: readonly WindowKind[] = ['dot', 'overlay', 'panel'];

function onLook(payload: SelectionPayload) {
  if (!payload || payload.error || !payload.image) {
    appStore.setState({ lastError: payload?.error || windowCaptureFailed });
    return;
  }
  appStore.setState({ lastError: null, selection: selectionFromPayload(payload) });
}

function onHotkey(action: string) {
  switch (action) {
    case 'panel':
      void shellBridge.openPanel();
      break;
    case 'capture':
      void appStore.getState().captureScreen({ hotkey: true });
      break;
    case 'kill':
      void appStore.getState().kill();
      break;
    case 'dashboard':
      void shellBridge.openDashboard();
      break;
    default:
      // "look" is the shell's own work.
      break;
  }
}

export interface AppRootProps {
  /** The window's kind as the page started, and its view, loaded before the first render. */
  kind: WindowKind;
  view: ComponentType;
}

/**
 * The view is loaded before the root renders, not by it: the view's own subscriptions (the
 * panel's voice) must be made in the root's first commit, before the shell is told the page
 * has made them all, or what the shell kept for it while it loaded would be lost to them.
 */
export function AppRoot({ kind: startKind, view }: AppRootProps) {
  const [shown, setShown] = useState({ kind: startKind, View: view });
  const kind = shown.kind;
  const wanted = useRef(startKind);

  useEffect(() => {
    applyTheme(savedThemeId());
  }, []);

  useEffect(() => {
    // Only a plain browser's page changes its kind (with the hash); the next view is shown
    // once its module has loaded, and only if no later change came meanwhile.
    const follow = () => {
      const next = windowKind();
      if (next === wanted.current) return;
      wanted.current = next;
      void loadView(next).then((View) => {
        if (wanted.current === next) setShown({ kind: next, View });
      });
    };
    follow();
    window.addEventListener('hashchange', follow);
    return () => window.removeEventListener('hashchange', follow);
  }, []);

  useEffect(() => {
    if (transparentKinds.includes(kind)) document.body.classList.add('transparent');
    appStore.getState().connect();
    return () => appStore.getState().disconnect();
  }, [kind]);

  useEffect(() => {
    let live = true;
    const ends: (() => void)[] = [];
    const keep = (pending: Promise<(() => void) | null>) =>
      pending.then((end) => {
        if (!end) return;
        if (live) ends.push(end);
        else end();
      });
    const made = [
      keep(
        shellBridge.onSelection((payload) => {
          resolveSelection(payload);
          appStore.setState({ selection: null });
        }),
      ),
      keep(shellBridge.onSelectionEnded(() => void selectionEnded())),
      keep(shellBridge.onLook(onLook)),
      keep(shellBridge.onHotkey(onHotkey)),
      ...(shellBridge.label() === 'dashboard' ? [keep(followRoutes())] : []),
    ];
    // The views' own subscriptions (the panel's voice, the store's dot switch) were asked for
    // before these, in this same commit: once the shell has accepted these, it has them all,
    // and hands over what it kept for this page while it loaded, in the order it was sent.
    void Promise.all(made).then(() => {
      if (live) void subscriptionsMade();
    });
    return () => {
      live = false;
      for (const end of ends) end();
    };
  }, []);

  return (
    <ViewBoundary key={kind} what="this window">
      <shown.View />
    </ViewBoundary>
  );
}

/** The page's application: the root with this window's view, once the view has loaded. */
export async function startingApp() {
  const kind = windowKind();
  const view = await loadView(kind);
  return <AppRoot kind={kind} view={view} />;
}
