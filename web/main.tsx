import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './fonts/fonts.css';
import './core/styles/base.css';
import { AppRoot } from './app/AppRoot';

const root = document.getElementById('root');
if (!root) throw new Error('Nimra: #root is missing from index.html');
createRoot(root).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
