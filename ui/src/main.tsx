import './styles/theme.css';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { initAnalytics } from './lib/analytics';
import { applyTheme } from './stores/ui';

window.addEventListener('unhandledrejection', (event) => {
  if ((event.reason as Error | undefined)?.name === 'AbortError') event.preventDefault();
});

// A file dropped beside the composer would otherwise replace the page.
for (const name of ['dragover', 'drop'] as const) {
  window.addEventListener(name, (event) => {
    if (event.dataTransfer?.types.includes('Files')) event.preventDefault();
  });
}

const root = document.getElementById('root');
if (!root) throw new Error('Root element not found');
initAnalytics();
applyTheme();
createRoot(root).render(<App />);
