import { createRoot } from 'react-dom/client';
import './styles/theme.css';
import { Splash } from './features/splash/Splash';

window.addEventListener('unhandledrejection', (event) => {
  if ((event.reason as Error | undefined)?.name === 'AbortError') event.preventDefault();
});

const element = document.getElementById('root');
if (!element) throw new Error('Root element not found');
const root = createRoot(element);
root.render(<Splash onDone={() => root.unmount()} />);
