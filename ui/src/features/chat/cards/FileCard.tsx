import { Check, Eye, FolderOpen, History, SquareArrowOutUpRight, Undo2 } from 'lucide-react';
import { useCallback } from 'react';
import { IconButton } from '@/components/Button';
import { useFlash, useLoaded } from '@/components/hooks';
import { formatSize } from '@/lib/format';
import { extension } from '@/lib/paths';
import { listFileHistory, openFile, restoreBackup, showInFinder } from '@/platform/commands';
import { bumpFileViewerVersion, openFileViewer, useChatStore } from '@/stores/chat';
import type { FileInfo } from './cards';
import { FileTile } from './FileTile';

const RESTORED_MS = 3000;
const VIEWABLE = new Set(
  `pdf docx doc xlsx xls csv png jpg jpeg gif webp svg bmp ico html htm md markdown ts tsx js jsx
  mjs cjs py rs go rb java kt c h cpp cc cxx hpp cs css scss less json yaml yml toml txt sh bash zsh
  sql swift vue svelte dockerfile makefile xml gitignore env cfg ini conf log lock`.split(/\s+/),
);

const logFailure = (error: unknown) => console.error('[FileCard]', error);

async function latestBackup(path: string) {
  return (await listFileHistory()).find((entry) => entry.original_path === path);
}

export function FileCard({ file }: { file: FileInfo }) {
  const { filePath, filename } = file;
  const kind = extension(filename);
  const backup = useLoaded(useCallback(() => latestBackup(filePath), [filePath]));
  const hasBackup = backup.status === 'ready' && backup.value !== undefined;
  const [restored, flashRestored] = useFlash(RESTORED_MS);

  async function revert(): Promise<void> {
    const entry = await latestBackup(filePath);
    if (!entry) return;
    await restoreBackup(entry);
    flashRestored();
    if (useChatStore.getState().fileViewerPane?.filePath === filePath) bumpFileViewerVersion();
  }

  return (
    <div className="max-w-[460px]">
      <div className="flex flex-wrap items-center gap-x-3 gap-y-1 rounded-xl border bg-card p-2.5">
        <FileTile kind={kind} />
        <div className="min-w-24 flex-1">
          <p className="flex items-center gap-1.5 text-sm font-medium" title={filePath}>
            <span className="truncate">{filename}</span>
            {hasBackup && (
              <History size={12} aria-label="Has a backup" className="shrink-0 text-secondary" />
            )}
          </p>
          <p className="truncate text-xs text-secondary">
            {[kind.toUpperCase(), formatSize(file.sizeBytes)].filter(Boolean).join(' · ')}
          </p>
        </div>
        <div className="ml-auto flex">
          {hasBackup && (
            <IconButton
              icon={restored ? Check : Undo2}
              label={restored ? 'Restored' : 'Revert to previous version'}
              onClick={() => revert().catch(logFailure)}
            />
          )}
          <IconButton
            icon={FolderOpen}
            label="Show in Finder"
            onClick={() => showInFinder(filePath).catch(logFailure)}
          />
          <IconButton
            icon={SquareArrowOutUpRight}
            label="Open Externally"
            onClick={() => openFile(filePath).catch(logFailure)}
          />
          {VIEWABLE.has(kind) && (
            <IconButton
              icon={Eye}
              label="Open in Viewer"
              onClick={() => openFileViewer(filePath, file.mimeType)}
            />
          )}
        </div>
      </div>
      {restored && (
        <p role="status" className="mt-1.5 flex items-center gap-1.5 px-1 text-xs text-secondary">
          <Check size={13} className="text-success" />
          Restored {filename} from backup
        </p>
      )}
    </div>
  );
}
