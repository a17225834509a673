import { useEffect, useState } from 'react';
import { Spinner } from '@/components/States';
import { ignore } from '@/lib/async';
import { withoutTrailingSlashes } from '@/lib/paths';
import { listen } from '@/platform/bridge';
import { initSearchIndex } from '@/platform/commands';
import type { SearchIndexStatus } from '@/platform/events';

function progressOf(
  index: SearchIndexStatus | undefined,
): { text: string; fraction: number } | null {
  if (index?.status !== 'indexing' && index?.status !== 'optimizing') return null;
  const done = index.status === 'indexing' ? index.indexed : index.profiled;
  const count = `${done.toLocaleString()} / ${index.total.toLocaleString()}`;
  const fraction = index.total > 0 ? done / index.total : 0;
  if (index.status === 'optimizing')
    return { text: `Optimizing search index... ${count} documents`, fraction };
  return {
    text: index.total > 0 ? `Indexing workspace... ${count} files` : 'Setting up workspace...',
    fraction,
  };
}

/** Has the core index the workspace, and shows how far it is. */
export function IndexBanner({ workspace }: { workspace: string | null }) {
  const [statuses, setStatuses] = useState<Record<string, SearchIndexStatus>>({});
  useEffect(
    () =>
      listen<SearchIndexStatus>('search-index-status', (status) =>
        setStatuses((known) => ({ ...known, [withoutTrailingSlashes(status.workspace)]: status })),
      ),
    [],
  );
  useEffect(() => {
    if (workspace) initSearchIndex(workspace).catch(ignore);
  }, [workspace]);

  const progress = workspace && progressOf(statuses[withoutTrailingSlashes(workspace)]);
  if (!progress) return null;
  return (
    <div
      role="status"
      className="relative flex shrink-0 items-center gap-3 border-b border-line-subtle bg-card px-4 py-2 text-xs"
    >
      <Spinner className="text-accent" />
      <div className="min-w-0">
        <p className="truncate font-medium tabular-nums">{progress.text}</p>
        <p className="truncate text-secondary">May take a few minutes for large folders</p>
      </div>
      {progress.fraction > 0 && (
        <div
          className="absolute bottom-0 left-0 h-0.5 max-w-full bg-accent transition-[width]"
          style={{ width: `${Math.round(progress.fraction * 100)}%` }}
        />
      )}
    </div>
  );
}
