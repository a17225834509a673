import { CircleArrowDown, X } from 'lucide-react';
import { Button, IconButton } from '@/components/Button';
import { dismiss, installUpdate, isInstalling, restartApp, useUpdateStore } from '@/stores/updates';
import { versionLabel } from './version';

function NextStep() {
  const { phase, notes, progress, errorMessage } = useUpdateStore();
  if (phase === 'ready')
    return (
      <Button size="sm" variant="accent" onClick={restartApp}>
        Restart to update
      </Button>
    );
  if (phase === 'downloading') {
    return (
      <>
        <div
          role="progressbar"
          aria-label="Download"
          aria-valuenow={progress}
          className="h-1 overflow-hidden rounded-full bg-line"
        >
          <div className="h-full bg-accent transition-[width]" style={{ width: `${progress}%` }} />
        </div>
        <p className="text-secondary tabular-nums">Downloading... {progress}%</p>
      </>
    );
  }
  if (phase === 'error') {
    return (
      <>
        <p role="alert" className="wrap-anywhere text-error">
          Update failed{errorMessage && `: ${errorMessage}`}
        </p>
        <Button size="sm" onClick={installUpdate}>
          Retry
        </Button>
      </>
    );
  }
  return (
    <>
      {notes && <p className="line-clamp-2 text-secondary">{notes}</p>}
      <Button size="sm" variant="primary" onClick={installUpdate}>
        Install update
      </Button>
    </>
  );
}

export function UpdateBanner() {
  const state = useUpdateStore();
  if (state.phase === 'idle' || state.dismissed) return null;
  return (
    <section
      aria-label="Update"
      className="mx-2.5 mt-2.5 flex animate-rise flex-col gap-2 rounded-xl border bg-raised p-2.5 text-xs"
    >
      <header className="flex h-6 items-center gap-2 text-sm font-medium">
        <CircleArrowDown size={15} className="text-accent" />
        <span className="flex-1 truncate">{versionLabel(state.latestVersion)}</span>
        {!isInstalling(state) && (
          <IconButton icon={X} label="Dismiss" size="sm" onClick={dismiss} />
        )}
      </header>
      <NextStep />
    </section>
  );
}
