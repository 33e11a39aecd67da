// The dashboard window: the section sidebar, the hash routing and the one mounted view.
import { useEffect, useState, type ComponentType } from 'react';
import { shellBridge } from '../core/bridge';
import { appStore } from '../core/store';
import { ViewBoundary } from '../core/ViewBoundary';
import { showSection } from './route';
import { dashboardSections, sectionFromHash, type SectionId } from './sections';
import { dashboardViews } from './views';

function currentSection(): SectionId {
  return sectionFromHash(window.location.hash);
}

function NotYet({ label }: { label: string }) {
  return (
    <div className="notice" data-missing-view={label}>
      The {label} view is not available in this build yet.
    </div>
  );
}

export function DashboardShell() {
  const [section, setSection] = useState<SectionId>(currentSection);
  const pending = appStore((s) => s.approvals.length);
  const connected = appStore((s) => s.connected);
  const captureScreen = appStore((s) => s.captureScreen);

  useEffect(() => {
    const follow = () => setSection(currentSection());
    follow();
    window.addEventListener('hashchange', follow);
    return () => window.removeEventListener('hashchange', follow);
  }, []);

  // The shell's routes come through the application's root (followRoutes), as hash changes.
  const choose = (id: SectionId) => {
    setSection(id);
    showSection(id);
  };

  const View: ComponentType | undefined = dashboardViews[section];
  const label = dashboardSections.find((s) => s.id === section)?.label ?? section;

  return (
    <div className="dashboard">
      <aside className="sidebar">
        <div className="sidebar__brand">
          <span style={{ color: 'var(--accent)' }}>●</span> Nimra
        </div>
        <nav aria-label="Dashboard sections" style={{ display: 'contents' }}>
          {dashboardSections.map((s) => (
            <button
              type="button"
              key={s.id}
              className={s.id === section ? 'sidebar__item sidebar__item--active' : 'sidebar__item'}
              aria-current={s.id === section ? 'page' : undefined}
              onClick={() => choose(s.id)}
            >
              {s.label}
              {s.id === 'approvals' && pending > 0 ? (
                <span className="chip chip--warn" style={{ marginLeft: 'auto' }}>
                  {pending}
                </span>
              ) : null}
            </button>
          ))}
        </nav>
        <div className="sidebar__footer">
          {connected ? <span className="chip chip--ok">backend connected</span> : <span className="chip chip--danger">backend offline</span>}
          <button type="button" onClick={() => void captureScreen()}>
            Select screen
          </button>
          <button type="button" onClick={() => void shellBridge.openPanel()}>
            Open panel
          </button>
        </div>
      </aside>
      <main className="main">
        {View ? (
          <ViewBoundary key={section} what={`the ${label} section`} next="The other sections still work.">
            <View />
          </ViewBoundary>
        ) : (
          <NotYet key={section} label={label} />
        )}
      </main>
    </div>
  );
}
