import { StrictMode, startTransition } from 'react';
import { createRoot } from 'react-dom/client';
import './fonts/fonts.css';
import './core/styles/base.css';
import { AppRoot } from './app/AppRoot';

const root = document.getElementById('root');
if (!root) throw new Error('Nimra: #root is missing from index.html');
// The first render is a transition, so it yields to the page every few milliseconds. All the
// windows' pages share one thread; a hidden page starting in one piece held up a hotkey's
// broadcast to the others (the capture hotkey right after start waited 100 ms and more).
const app = createRoot(root);
startTransition(() => {
  app.render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
});
