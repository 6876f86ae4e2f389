// Entry of the script module: draws the root component into #root under a strict-mode root.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './views/App';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
