import { StrictMode, startTransition } from 'react';
import { createRoot } from 'react-dom/client';
import './fonts/fonts.css';
import './core/styles/base.css';
import { startingApp } from './app/AppRoot';

const root = document.getElementById('root');
if (!root) throw new Error('Nimra: #root is missing from index.html');
// Only this window's view is loaded, and before the first render, so that every subscription
// of the page is made in that render's commit.
void startingApp().then((app) => {
  // The first render is a transition, so it yields to the page every few milliseconds. All the
  // windows' pages share one thread; a hidden page starting in one piece held up a hotkey's
  // broadcast to the others (the capture hotkey right after start waited 100 ms and more).
  const page = createRoot(root);
  startTransition(() => {
    page.render(<StrictMode>{app}</StrictMode>);
  });
});
