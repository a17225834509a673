/** Keeps the core supplied with a token that has not expired. */

import {
  currentSession,
  getCachedAccessToken,
  onSessionChange,
  refreshToken,
  setAutoRefresh,
} from '@/data';
import { ignore } from '@/lib/async';
import { listen } from '@/platform/bridge';
import { setAuthToken } from '@/platform/commands';

const REFRESH_INTERVAL_MS = 600_000;
const MIN_REFRESH_GAP_MS = 60_000;
const START_GRACE_MS = 15_000;

export function startTokenSupply(): () => void {
  const startedAt = Date.now();
  const running = new AbortController();
  let lastRefreshAt = -Infinity;

  function push(token: string | null | undefined): void {
    if (token && !running.signal.aborted) setAuthToken(token).catch(ignore);
  }

  function forceRefresh(): void {
    if (Date.now() - lastRefreshAt < MIN_REFRESH_GAP_MS) return;
    lastRefreshAt = Date.now();
    void refreshToken().then(push);
  }

  function resume(): void {
    setAutoRefresh(true);
    if (Date.now() - startedAt >= START_GRACE_MS) forceRefresh();
  }

  push(getCachedAccessToken());
  const unsubscribe = onSessionChange((session) => push(session?.access_token));
  currentSession().then((session) => push(session?.access_token), ignore);
  setAutoRefresh(true);

  const timer = setInterval(forceRefresh, REFRESH_INTERVAL_MS);
  const unlisten = listen('power:did-wake', resume);
  window.addEventListener('focus', resume, { signal: running.signal });
  window.addEventListener('blur', () => setAutoRefresh(false), { signal: running.signal });

  return () => {
    running.abort();
    unsubscribe();
    unlisten();
    clearInterval(timer);
    setAutoRefresh(false);
  };
}
