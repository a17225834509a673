import { ArrowLeft, ArrowRight, RotateCw, X } from 'lucide-react';
import { type FormEvent, useEffect, useRef, useState } from 'react';
import { IconButton } from '@/components/Button';
import { cx } from '@/components/cx';
import { CONTROL } from '@/components/Field';
import { useEscape } from '@/components/hooks';
import { isCoveredByLayer, onLayersChange } from '@/components/layers';
import { ignore, logAs } from '@/lib/async';
import { type Bounds, browser } from '@/platform/browser';
import { closeBrowser, useChatStore } from '@/stores/chat';

const MOVES = [
  { label: 'Back', icon: ArrowLeft, move: browser.goBack },
  { label: 'Forward', icon: ArrowRight, move: browser.goForward },
  { label: 'Reload', icon: RotateCw, move: browser.reload },
];

/** Out of the window: the core keeps the page, but nothing of it shows. */
const PUT_AWAY: Bounds = { x: -2, y: -2, width: 1, height: 1 };

/** Where the page must be drawn; out of the way while a menu or dialog floats over its place. */
function boundsOf(area: HTMLElement): Bounds {
  const place = area.getBoundingClientRect();
  if (isCoveredByLayer(place)) return PUT_AWAY;
  const { x, y, width, height } = place;
  return { x, y, width, height };
}

/** Keeps the core's web view over `area` until the returned function closes it. */
function coverWithPage(area: HTMLElement, url: string): () => void {
  const opened = browser
    .open(url, boundsOf(area))
    .catch(logAs('[BrowserPanel] failed to open browser:'));
  // The core runs commands side by side, so one that follows could overtake the opening.
  const follow = () =>
    void opened.then(() => area.isConnected && browser.updateBounds(boundsOf(area))).catch(ignore);
  const observer = new ResizeObserver(follow);
  observer.observe(area);
  window.addEventListener('resize', follow);
  const stopFollowingLayers = onLayersChange(follow);
  return () => {
    observer.disconnect();
    window.removeEventListener('resize', follow);
    stopFollowingLayers();
    opened.then(browser.close).catch(ignore);
  };
}

function NavigationBar({ url }: { url: string }) {
  const [address, setAddress] = useState(url);
  function navigate(event: FormEvent): void {
    event.preventDefault();
    const typed = address.trim();
    if (!typed) return;
    const complete = /^https?:\/\//i.test(typed) ? typed : `https://${typed}`;
    setAddress(complete);
    browser.navigateTo(complete).catch(logAs('[BrowserNavBar] navigate failed:'));
  }
  return (
    <form className="flex h-10 shrink-0 items-center border-b px-1.5" onSubmit={navigate}>
      {MOVES.map(({ label, icon, move }) => (
        <IconButton
          key={label}
          icon={icon}
          label={label}
          onClick={() => move().catch(logAs(`[BrowserNavBar] ${label.toLowerCase()} failed:`))}
        />
      ))}
      <input
        aria-label="Address"
        placeholder="Enter URL..."
        spellCheck={false}
        className={cx(CONTROL, 'ml-1.5 h-7 font-mono text-xs')}
        value={address}
        onChange={(event) => setAddress(event.target.value)}
      />
      <span className="mr-1 ml-2 h-4 border-l" />
      <IconButton icon={X} label="Close browser (Esc)" onClick={closeBrowser} />
    </form>
  );
}

function Panel({ url }: { url: string }) {
  const [firstUrl] = useState(url);
  const area = useRef<HTMLDivElement>(null);
  useEscape(closeBrowser);
  useEffect(() => (area.current ? coverWithPage(area.current, firstUrl) : undefined), [firstUrl]);
  return (
    <aside aria-label="Browser" className="side-column">
      <NavigationBar url={firstUrl} />
      <div ref={area} className="flex-1" />
    </aside>
  );
}

/** The column that makes room for the agent's browser, while that is open. */
export function BrowserPanel() {
  const pane = useChatStore((state) => state.browserPane);
  return pane && <Panel url={pane.url} />;
}
