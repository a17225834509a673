import { useCallback, useEffect, useState, useSyncExternalStore } from 'react';
import { ignore, logAs } from '@/lib/async';
import { homeDir } from '@/platform/desktop';

export type Loaded<T> =
  { status: 'loading' } | { status: 'ready'; value: T } | { status: 'failed'; error: unknown };

/** The outcome of `load`, which runs again whenever it is another function: wrap it in `useCallback`. */
export function useLoaded<T>(load: () => Promise<T>): Loaded<T> {
  const [last, setLast] = useState<{ load: unknown; outcome: Loaded<T> }>();
  useEffect(() => {
    let isCurrent = true;
    const settle = (outcome: Loaded<T>) => isCurrent && setLast({ load, outcome });
    load().then(
      (value) => settle({ status: 'ready', value }),
      (error: unknown) => settle({ status: 'failed', error }),
    );
    return () => {
      isCurrent = false;
    };
  }, [load]);
  return last?.load === load ? last.outcome : { status: 'loading' };
}

/** A flag that falls back to false `ms` after it was raised. */
export function useFlash(ms: number): [boolean, () => void] {
  const [raised, setRaised] = useState(0);
  useEffect(() => {
    if (raised === 0) return;
    const timer = setTimeout(() => setRaised(0), ms);
    return () => clearTimeout(timer);
  }, [raised, ms]);
  return [raised > 0, useCallback(() => setRaised((count) => count + 1), [])];
}

/** Copies to the clipboard; the flag is up for `ms` after it has worked. */
export function useCopy(ms: number): [boolean, (text: string) => void] {
  const [copied, flash] = useFlash(ms);
  return [copied, (text) => void navigator.clipboard.writeText(text).then(flash, ignore)];
}

/** The time, renewed every `ms`. */
export function useNow(ms: number): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(timer);
  }, [ms]);
  return now;
}

/** The user's home folder; null until it is known. */
export function useHomeDir(): string | null {
  const home = useLoaded(homeDir);
  return home.status === 'ready' ? home.value : null;
}

function onWindowEvents(...names: string[]) {
  return (notify: () => void) => {
    for (const name of names) window.addEventListener(name, notify);
    return () => names.forEach((name) => window.removeEventListener(name, notify));
  };
}

const onConnectionChange = onWindowEvents('online', 'offline');
const onResize = onWindowEvents('resize');

export function useIsOnline(): boolean {
  return useSyncExternalStore(onConnectionChange, () => navigator.onLine);
}

export function useIsNarrowerThan(width: number): boolean {
  return useSyncExternalStore(onResize, () => innerWidth < width);
}

/** For Escape anywhere in the window, unless a dialog, a menu or an editor has taken it. */
export function useEscape(onEscape: () => void): void {
  useEffect(() => {
    const listener = (event: KeyboardEvent) => event.key === 'Escape' && onEscape();
    window.addEventListener('keydown', listener);
    return () => window.removeEventListener('keydown', listener);
  }, [onEscape]);
}

/** Runs one piece of work at a time; the flag is up meanwhile. A failure is logged after `tag`. */
export function useWork(tag: string): [boolean, (work: () => Promise<unknown>) => void] {
  const [isBusy, setBusy] = useState(false);
  function start(work: () => Promise<unknown>): void {
    if (isBusy) return;
    setBusy(true);
    void work()
      .catch(logAs(tag))
      .then(() => setBusy(false));
  }
  return [isBusy, start];
}
