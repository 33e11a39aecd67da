// Stand-in for the dashboard view until it lands: the window's outer layout class and a plain
// word that the view is missing; the router swaps in the real view as it arrives.

function Missing({ what }: { what: string }) {
  return (
    <div className="notice" data-placeholder={what}>
      The {what} is not built yet.
    </div>
  );
}

export function DashboardShell() {
  return (
    <div className="dashboard">
      <aside className="sidebar">
        <div className="sidebar__brand">● Nimra</div>
      </aside>
      <main className="main">
        <Missing what="dashboard" />
      </main>
    </div>
  );
}
