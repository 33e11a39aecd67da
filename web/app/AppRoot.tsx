// The root of every window: picks the view by the window's kind, applies the saved theme,
// connects this window's store to the backend and answers the shell's events.
import { useEffect, useState } from 'react';
import { AuthGate } from '../core/AuthGate';
import { shellBridge } from '../core/bridge';
import { subscriptionsMade } from '../core/native';
import { ConfettiBurst } from '../core/ConfettiBurst';
import { appStore, setSelectionSource, windowCaptureFailed } from '../core/store';
import { applyTheme, savedThemeId } from '../core/theme';
import { selectionFromPayload, type Selection, type SelectionPayload } from '../core/types';
import { UpdateBanner } from '../core/UpdateBanner';
import { ViewBoundary } from '../core/ViewBoundary';
import { RegionOverlay } from '../capture/RegionOverlay';
import { requestSelection, resolveSelection, selectionEnded } from '../capture/selection';
import { ChatWindow } from '../surfaces/chat/ChatWindow';
import { DashboardShell } from '../dashboard/DashboardShell';
import { followRoutes } from '../dashboard/route';
import { DotWindow } from '../surfaces/dot/DotWindow';
import { PanelWindow } from '../surfaces/panel/PanelWindow';
import { Toast } from '../ui/Toast';

setSelectionSource((options) => requestSelection(undefined, options));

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

const transparentKinds: readonly WindowKind[] = ['dot', 'overlay', 'panel'];

/** Inside the shell the window's label; in a plain browser the location hash. */
export function windowKind(): WindowKind {
  if (shellBridge.isNative) return shellBridge.label() as WindowKind;
  const route = window.location.hash.replace(/^#/, '').replace(/^\//, '');
  if (route === 'dot' || route === 'panel' || route === 'overlay') return route;
  if ((dashboardRoutes as readonly string[]).includes(route)) return 'dashboard';
  return 'chat';
}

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

function BrowserCapture() {
  const capturing = appStore((s) => s.capturing);
  if (!capturing) return null;
  return (
    <RegionOverlay
      onDone={(selection: Selection) => appStore.getState().finishBrowserSelection(selection)}
      onCancel={() => appStore.getState().setCapturing(false)}
    />
  );
}

function finishOverlay(selection: Selection) {
  resolveSelection(null);
  void shellBridge.finishSelection({
    image: selection.image ?? '',
    region: selection.region ?? { x: 0, y: 0, width: 0, height: 0 },
    application: '',
    window_title: '',
  });
}

function cancelOverlay() {
  resolveSelection(null);
  void shellBridge.cancelSelection();
}

export function AppRoot() {
  const [kind, setKind] = useState<WindowKind>(windowKind);

  useEffect(() => {
    applyTheme(savedThemeId());
  }, []);

  useEffect(() => {
    const follow = () => setKind(windowKind());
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
      {windowView(kind)}
    </ViewBoundary>
  );
}

/** The view of each kind of window; its main view fails on its own, leaving the rest running. */
function windowView(kind: WindowKind) {
  switch (kind) {
    case 'dot':
      return <DotWindow />;
    case 'panel':
      return (
        <ViewBoundary what="the quick-ask panel">
          <PanelWindow />
        </ViewBoundary>
      );
    case 'overlay':
      return <RegionOverlay onDone={finishOverlay} onCancel={cancelOverlay} />;
    case 'dashboard':
      return (
        <AuthGate>
          <UpdateBanner />
          <ViewBoundary what="the dashboard">
            <DashboardShell />
          </ViewBoundary>
          <Toast />
          <ConfettiBurst />
          <BrowserCapture />
        </AuthGate>
      );
    default:
      return (
        <AuthGate>
          <UpdateBanner />
          <ViewBoundary what="the chat window">
            <ChatWindow />
          </ViewBoundary>
          <Toast placement="top-right" />
          <ConfettiBurst />
          <BrowserCapture />
        </AuthGate>
      );
  }
}
