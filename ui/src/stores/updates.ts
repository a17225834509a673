import { create } from 'zustand';
import { logAs } from '@/lib/async';
import { readStored, writeStored } from '@/lib/storage';
import { errorMessage } from '@/lib/values';
import {
  checkForUpdate as askUpdater,
  type DownloadEvent,
  restart,
  type Update,
} from '@/platform/desktop';

const LAST_CHECK_KEY = 'velmar:last_update_check';
const CHECK_INTERVAL_MS = 10_800_000;

export const useUpdateStore = create(() => ({
  phase: 'idle' as 'idle' | 'available' | 'downloading' | 'ready' | 'error',
  latestVersion: null as string | null,
  notes: null as string | null,
  progress: 0,
  errorMessage: null as string | null,
  dismissed: false,
}));

const { getState, setState } = useUpdateStore;
let offered: Update | null = null;

export function isInstalling({ phase } = getState()): boolean {
  return phase === 'downloading' || phase === 'ready';
}

async function check(): Promise<'found' | 'none'> {
  const update = await askUpdater();
  writeStored(LAST_CHECK_KEY, Date.now());
  if (!update) return 'none';
  if (!isInstalling()) {
    offered = update;
    setState({
      phase: 'available',
      latestVersion: update.version,
      notes: update.body,
      dismissed: false,
    });
  }
  return 'found';
}

/** Asks at most once in three hours. */
export async function checkForUpdate(): Promise<void> {
  if (Date.now() - Number(readStored(LAST_CHECK_KEY)) < CHECK_INTERVAL_MS) return;
  await check().catch(logAs('[update] check failed:', 'warn'));
}

export async function forceCheck(): Promise<'found' | 'none' | 'failed'> {
  return (await check().catch(logAs('[update] force check failed:', 'warn'))) ?? 'failed';
}

function trackProgress(): (event: DownloadEvent) => void {
  let total = 0;
  let downloaded = 0;
  return (event) => {
    if (event.event === 'started') total = event.contentLength ?? 0;
    if (event.event !== 'progress') return;
    downloaded += event.chunkLength;
    if (total > 0) setState({ progress: Math.round((downloaded / total) * 100) });
  };
}

export async function installUpdate(): Promise<void> {
  if (!offered || isInstalling()) return;
  setState({ phase: 'downloading', progress: 0, errorMessage: null });
  try {
    await offered.downloadAndInstall(trackProgress());
    setState({ phase: 'ready', progress: 100 });
  } catch (error) {
    console.error('[update] install failed:', errorMessage(error));
    setState({ phase: 'error', errorMessage: errorMessage(error) });
  }
}

export function restartApp(): void {
  restart().catch(logAs('[update] restart failed:'));
}

export function dismiss(): void {
  setState({ dismissed: true });
}
