import { RefreshCw } from 'lucide-react';
import { useState } from 'react';
import { IconButton } from '@/components/Button';
import { useFlash, useLoaded, useWork } from '@/components/hooks';
import { appVersion } from '@/platform/desktop';
import { forceCheck, useUpdateStore } from '@/stores/updates';
import { versionLabel } from './version';

const VERDICT_MS = 3000;

function UpdateStatus() {
  const { phase, latestVersion } = useUpdateStore();
  const [isChecking, start] = useWork('[update]');
  const [showsVerdict, flashVerdict] = useFlash(VERDICT_MS);
  const [verdict, setVerdict] = useState('');

  async function check(): Promise<void> {
    const outcome = await forceCheck();
    if (outcome === 'found') return;
    setVerdict(outcome === 'none' ? 'Up to date' : 'Update check failed');
    flashVerdict();
  }
  if (phase === 'available')
    return <span className="text-accent">{versionLabel(latestVersion)} available</span>;
  if (showsVerdict) return <span role="status">{verdict}</span>;
  return (
    <IconButton
      icon={RefreshCw}
      label="Check for updates"
      size="sm"
      className={isChecking ? '*:animate-spin' : undefined}
      onClick={() => start(check)}
    />
  );
}

export function VersionWidget() {
  const version = useLoaded(appVersion);
  if (version.status !== 'ready') return null;
  return (
    <div className="flex h-7 shrink-0 items-center justify-between gap-2 pl-2 text-xs whitespace-nowrap text-secondary">
      {versionLabel(version.value)}
      <UpdateStatus />
    </div>
  );
}
