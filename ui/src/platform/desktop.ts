/** What the page may ask of the desktop around it. Failures reject with the error text. */

import { type Deployment, host, invoke, listen } from './bridge';

export type { Deployment };

export function deployment(): Deployment {
  return host().deployment;
}

export function appVersion(): Promise<string> {
  return invoke('app.version');
}

export function homeDir(): Promise<string> {
  return invoke('path.resolve_directory', { directory: 'home' });
}

export function documentDir(): Promise<string> {
  return invoke('path.resolve_directory', { directory: 'document' });
}

/** Opens a web, mail or telephone address with the system's handler; others are refused. */
export function openExternal(url: string): Promise<void> {
  return invoke('shell.open', { url });
}

export function isAutostartEnabled(): Promise<boolean> {
  return invoke('autostart.is_enabled');
}

export function setAutostart(on: boolean): Promise<void> {
  return invoke(on ? 'autostart.enable' : 'autostart.disable');
}

export function restart(): Promise<void> {
  return invoke('process.restart');
}

export type DownloadEvent =
  | { event: 'started'; contentLength: number | null }
  | { event: 'progress'; chunkLength: number }
  | { event: 'finished' };

export interface Update {
  currentVersion: string;
  version: string;
  date: string | null;
  /** The release notes. */
  body: string | null;
  downloadAndInstall(onProgress: (event: DownloadEvent) => void): Promise<void>;
}

/** Null when this is the newest version. */
export async function checkForUpdate(): Promise<Update | null> {
  const offer = await invoke<Omit<Update, 'downloadAndInstall'> | null>('updater.check');
  if (!offer) return null;
  return {
    ...offer,
    async downloadAndInstall(onProgress) {
      const stop = listen('updater:download', onProgress);
      try {
        await invoke('updater.download_and_install', { version: offer.version });
      } finally {
        stop();
      }
    },
  };
}

type LinkHandler = (urls: string[]) => void;
const linkHandlers = new Set<LinkHandler>();
const heldLinks: string[] = [];

async function collectLinks(): Promise<void> {
  heldLinks.push(...(await invoke<string[]>('take_deep_links')));
  if (heldLinks.length === 0 || linkHandlers.size === 0) return;
  const urls = heldLinks.splice(0);
  for (const handler of linkHandlers) handler(urls);
}

/** Reports `velmar://` links, beginning with those that arrived while nobody listened. */
export function onDeepLink(handler: LinkHandler): () => void {
  linkHandlers.add(handler);
  const stop = listen('deep-link', () => void collectLinks());
  void collectLinks();
  return () => {
    linkHandlers.delete(handler);
    stop();
  };
}

export interface Preview {
  url: string;
  close(): void;
}

/** Gives `html` an address for a sandboxed frame, served under the preview's own policy. */
export async function openPreview(html: string): Promise<Preview> {
  const url = await invoke<string>('open_preview', { html });
  return { url, close: () => void invoke('close_preview', { url }) };
}
