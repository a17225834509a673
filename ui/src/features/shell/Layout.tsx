import { PanelLeftOpen, WifiOff } from 'lucide-react';
import { useEffect, useSyncExternalStore } from 'react';
import { Outlet, useLocation } from 'react-router';
import { IconButton } from '@/components/Button';
import { ErrorBoundary } from '@/components/ErrorBoundary';
import { useIsNarrowerThan, useIsOnline } from '@/components/hooks';
import { hostedIsReachable, onReachabilityChange } from '@/data';
import { isShortcut } from '@/lib/keys';
import { useChatStore } from '@/stores/chat';
import { setSidebarOpen, toggleCommandPalette, toggleSidebar, useUiStore } from '@/stores/ui';
import { CommandPalette } from './CommandPalette';
import { ScreenFailure } from './ScreenFailure';
import { Sidebar } from './Sidebar';

/** Below this the sidebar would leave no room for a screen, so it lies over it instead. */
const NARROW_WINDOW = 700;

function onShortcut(event: KeyboardEvent): void {
  if (isShortcut(event, 'k')) toggleCommandPalette();
  else if (isShortcut(event, 'b')) toggleSidebar();
  else return;
  event.preventDefault();
}

/** What the window says while the hosted service cannot be reached; nothing while it can. */
export function connectionNotice(isOnline: boolean, isReachable: boolean): string | null {
  if (!isOnline) return 'You are offline. Changes will sync when connection is restored.';
  if (!isReachable) return 'Connection interrupted. Attempting to reconnect...';
  return null;
}

function useIsHostedReachable(): boolean {
  return useSyncExternalStore(onReachabilityChange, hostedIsReachable);
}

function ConnectionBanner() {
  const notice = connectionNotice(useIsOnline(), useIsHostedReachable());
  if (!notice) return null;
  return (
    <p
      role="status"
      className="flex items-center justify-center gap-2 bg-warning/12 px-3 py-1.5 text-center text-xs text-balance"
    >
      <WifiOff size={13} className="shrink-0 text-warning" />
      {notice}
    </p>
  );
}

function SidebarPlace() {
  const isOpen = useUiStore((state) => state.sidebarOpen);
  const isNarrow = useIsNarrowerThan(NARROW_WINDOW);
  const { pathname } = useLocation();
  const activeId = useChatStore((state) => state.activeSessionId);
  useEffect(() => setSidebarOpen(!isNarrow), [isNarrow]);
  useEffect(() => {
    if (isNarrow) setSidebarOpen(false);
  }, [isNarrow, pathname, activeId]);

  if (!isOpen) {
    return (
      <div className="border-r border-line-subtle bg-sidebar px-1.5 py-2.5">
        <IconButton icon={PanelLeftOpen} label="Show sidebar" onClick={toggleSidebar} />
      </div>
    );
  }
  if (!isNarrow) return <Sidebar />;
  return (
    <div className="fixed inset-0 z-30 flex">
      <Sidebar />
      <div className="flex-1 animate-appear bg-black/40" onClick={toggleSidebar} />
    </div>
  );
}

export function Layout() {
  const isPaletteOpen = useUiStore((state) => state.commandPaletteOpen);
  const { key } = useLocation();
  const activeId = useChatStore((state) => state.activeSessionId);
  useEffect(() => {
    window.addEventListener('keydown', onShortcut);
    return () => window.removeEventListener('keydown', onShortcut);
  }, []);

  return (
    <div className="flex h-full">
      {isPaletteOpen && <CommandPalette />}
      <SidebarPlace />
      <div className="flex min-w-0 flex-1 flex-col">
        <ConnectionBanner />
        <main className="flex min-h-0 flex-1">
          <ErrorBoundary resetKey={`${key} ${activeId}`} fallback={<ScreenFailure />}>
            <Outlet />
          </ErrorBoundary>
        </main>
        <footer className="shrink-0 border-t border-line-subtle px-3 py-1 text-center text-[11px] leading-4 text-balance text-secondary/80 min-[480px]:truncate">
          AI agent can make mistakes. Think before you ask, check before you apply.
        </footer>
      </div>
    </div>
  );
}
