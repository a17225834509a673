import { Check, ChevronRight, Eye, History, RefreshCw, Undo2 } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { IconButton } from '@/components/Button';
import { useFlash, useHomeDir, useLoaded } from '@/components/hooks';
import { Page, PageHeader } from '@/components/Page';
import { EmptyState, ErrorState, LoadingState } from '@/components/States';
import { FileTile } from '@/features/chat/cards/FileTile';
import { FileViewer } from '@/features/viewer/FileViewer';
import { logAs } from '@/lib/async';
import { counted, formatSize } from '@/lib/format';
import { abbreviateHome, extension } from '@/lib/paths';
import { errorMessage } from '@/lib/values';
import {
  type FileHistoryEntry,
  type FileHistoryUsage,
  fileHistoryUsage,
  listFileHistory,
  restoreBackup,
} from '@/platform/commands';
import { bumpFileViewerVersion, openFileViewer } from '@/stores/chat';

const RESTORED_MS = 3000;

function byFile(entries: FileHistoryEntry[]): Map<string, FileHistoryEntry[]> {
  const groups = new Map<string, FileHistoryEntry[]>();
  for (const entry of entries)
    groups.set(entry.original_path, [...(groups.get(entry.original_path) ?? []), entry]);
  return groups;
}

function summaryOf(
  entries: FileHistoryEntry[],
  files: number,
  usage: FileHistoryUsage | null,
): string {
  const size = entries.reduce((total, entry) => total + entry.size_bytes, 0);
  const summary = `${counted(entries.length, 'backup')} across ${counted(files, 'file')} · ${formatSize(size)}`;
  // The first version of a file in each conversation is kept whatever the bound, so the disk may
  // hold more than it.
  return usage === null
    ? summary
    : `${summary} · ${formatSize(usage.usedBytes)} of ${formatSize(usage.limitBytes)} on disk`;
}

function localTime(timestamp: string): string {
  const time = new Date(timestamp);
  if (Number.isNaN(time.getTime())) return timestamp;
  return time.toLocaleString(undefined, {
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

function Version({ entry }: { entry: FileHistoryEntry }) {
  const [isRestored, flashRestored] = useFlash(RESTORED_MS);
  async function restore(): Promise<void> {
    await restoreBackup(entry);
    flashRestored();
    bumpFileViewerVersion();
  }
  return (
    <li className="flex items-center gap-3 py-1.5 pr-2.5 pl-4 text-sm @lg:pl-16">
      <span className="whitespace-nowrap tabular-nums">{localTime(entry.timestamp)}</span>
      <span className="flex-1 truncate text-secondary">{entry.reason}</span>
      <span className="text-xs whitespace-nowrap text-secondary tabular-nums">
        {formatSize(entry.size_bytes)}
      </span>
      <span className="flex">
        <IconButton
          icon={Eye}
          label="View backup"
          onClick={() => openFileViewer(entry.backup_path, 'text/plain')}
        />
        <IconButton
          icon={isRestored ? Check : Undo2}
          label={isRestored ? 'Restored' : 'Restore this version'}
          onClick={() => restore().catch(logAs('[FileHistory] restore failed:'))}
        />
      </span>
    </li>
  );
}

function FileGroup({
  path,
  entries,
  home,
}: {
  path: string;
  entries: FileHistoryEntry[];
  home: string | null;
}) {
  return (
    <details className="group">
      <summary className="flex cursor-pointer list-none items-center gap-3 rounded-xl px-4 py-3 -outline-offset-2 select-none">
        <FileTile kind={extension(path)} />
        <span className="min-w-0 flex-1">
          <span title={path} className="block text-sm font-medium wrap-anywhere">
            {abbreviateHome(path, home)}
          </span>
          <span className="block truncate text-xs text-secondary">
            {abbreviateHome(entries[0]?.workspace ?? '', home)}
          </span>
        </span>
        <span className="text-xs whitespace-nowrap text-secondary">
          {counted(entries.length, 'version')}
        </span>
        <ChevronRight
          size={15}
          className="shrink-0 text-tertiary transition-transform group-open:rotate-90"
        />
      </summary>
      <ul className="divide-y divide-line-subtle border-t bg-card">
        {entries.map((entry) => (
          <Version key={entry.backup_path} entry={entry} />
        ))}
      </ul>
    </details>
  );
}

/** The backups, and what their copies take beside the bound; the first may come without the second. */
async function loadHistory(): Promise<{
  entries: FileHistoryEntry[];
  usage: FileHistoryUsage | null;
}> {
  const entries = await listFileHistory();
  const usage = await fileHistoryUsage().catch(() => null);
  return { entries, usage: usage ?? null };
}

function useFileHistory() {
  const [load, setLoad] = useState(() => loadHistory);
  const refresh = useCallback(() => setLoad(() => () => loadHistory()), []);
  useEffect(() => {
    const onChange = () => document.visibilityState === 'visible' && refresh();
    document.addEventListener('visibilitychange', onChange);
    return () => document.removeEventListener('visibilitychange', onChange);
  }, [refresh]);
  const list = useLoaded(load);
  return {
    isLoading: list.status === 'loading',
    entries: list.status === 'ready' ? list.value.entries : [],
    usage: list.status === 'ready' ? list.value.usage : null,
    /** The core's reason when it could not list the backups, which is not an empty history. */
    failure: list.status === 'failed' ? errorMessage(list.error) || String(list.error) : null,
    refresh,
  };
}

export function FileHistoryPage() {
  const { isLoading, entries, usage, failure, refresh } = useFileHistory();
  const home = useHomeDir();
  const groups = [...byFile(entries)];
  return (
    <>
      <Page>
        <PageHeader
          title="File History"
          subtitle={groups.length > 0 && summaryOf(entries, groups.length, usage)}
        >
          <IconButton icon={RefreshCw} label="Refresh" onClick={refresh} />
        </PageHeader>
        {isLoading && <LoadingState />}
        {failure !== null && <ErrorState title="Could not load file history">{failure}</ErrorState>}
        {!isLoading && failure === null && groups.length === 0 && (
          <EmptyState icon={History} title="No file history yet">
            When the agent modifies or deletes files, backups are saved automatically. Enable file
            history in Settings.
          </EmptyState>
        )}
        <div className="divide-y overflow-hidden rounded-xl border empty:hidden">
          {groups.map(([path, versions]) => (
            <FileGroup key={path} path={path} entries={versions} home={home} />
          ))}
        </div>
      </Page>
      <FileViewer />
    </>
  );
}
