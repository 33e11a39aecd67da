// Placeholder root: the window's label from the route. The real router replaces this.
export function App() {
  const label = window.location.hash.replace(/^#\//, '') || 'chat';
  return (
    <main className="placeholder" data-window={label}>
      <h1>Nimra</h1>
      <p>{label}</p>
    </main>
  );
}
