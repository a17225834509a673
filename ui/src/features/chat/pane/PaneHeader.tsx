import { Columns2, Folder, ScrollText, TriangleAlert, X } from 'lucide-react';
import { useCallback, useState } from 'react';
import { IconButton } from '@/components/Button';
import { cx } from '@/components/cx';
import { useHomeDir, useLoaded } from '@/components/hooks';
import { Segmented } from '@/components/Segmented';
import type { Conversation } from '@/data';
import { ignore } from '@/lib/async';
import { abbreviateHome } from '@/lib/paths';
import { folderExists, selectFolder } from '@/platform/commands';
import {
  addPane,
  MAX_PANES,
  removePane,
  setSessionReadOnly,
  setSessionWorkspace,
  useChatStore,
} from '@/stores/chat';

const MAX_PARENTS = 2;
const MODES = [
  { value: true, label: 'Read', title: 'Read-only mode' },
  { value: false, label: 'Read & Write', title: 'Read & Write mode' },
];

function Crumbs({ path }: { path: string }) {
  const parts = abbreviateHome(path, useHomeDir()).split('/').filter(Boolean);
  const name = parts.pop() ?? '/';
  const parents = parts.length > MAX_PARENTS ? ['...', ...parts.slice(-MAX_PARENTS)] : parts;
  return (
    <>
      <span className="shrink-[100] overflow-hidden text-ellipsis whitespace-pre @max-md:hidden">
        {parents.map((parent) => `${parent} / `)}
      </span>
      <b className="truncate font-semibold text-primary">{name}</b>
    </>
  );
}

function WorkspaceButton({ task: { id, workspacePath: path } }: { task: Conversation }) {
  const exists = useLoaded(useCallback(async () => !path || folderExists(path), [path]));
  const [picked, setPicked] = useState<string>();
  const isMissing = exists.status === 'ready' && !exists.value && picked !== path;

  async function choose(): Promise<void> {
    const folder = await selectFolder().catch(ignore);
    if (!folder) return;
    setPicked(folder);
    setSessionWorkspace(id, folder);
  }

  return (
    <button
      type="button"
      title={path ?? undefined}
      className="mr-auto flex h-7 min-w-0 items-center gap-2 rounded-lg px-2 text-sm text-secondary hover:bg-primary/6"
      onClick={choose}
    >
      {isMissing ? (
        <TriangleAlert size={15} className="shrink-0 text-warning" />
      ) : (
        <Folder size={15} className="shrink-0" />
      )}
      <span className={cx('flex min-w-0', isMissing && 'line-through')}>
        {path ? (
          <Crumbs path={path} />
        ) : (
          <span className="truncate">Select workspace folder...</span>
        )}
      </span>
      {isMissing && <span className="truncate text-warning"> -- folder not found</span>}
    </button>
  );
}

interface PaneHeaderProps {
  task: Conversation;
  index: number;
  isAuditOpen: boolean;
  onToggleAudit: () => void;
}

export function PaneHeader({ task, index, isAuditOpen, onToggleAudit }: PaneHeaderProps) {
  const paneCount = useChatStore((state) => state.paneSessionIds.length);
  return (
    <header className="flex h-12 shrink-0 items-center gap-0.5 border-b border-line-subtle px-2">
      <WorkspaceButton task={task} />
      <span className="mx-1 flex">
        <Segmented
          label="File access"
          value={task.readOnly ?? false}
          options={MODES}
          onChange={(readOnly) => setSessionReadOnly(task.id, readOnly)}
        />
      </span>
      <IconButton
        icon={ScrollText}
        label="Audit trail"
        aria-pressed={isAuditOpen}
        onClick={onToggleAudit}
      />
      {paneCount < MAX_PANES && (
        <IconButton icon={Columns2} label="Split pane" onClick={() => addPane()} />
      )}
      {paneCount > 1 && (
        <IconButton icon={X} label="Close pane" onClick={() => removePane(index)} />
      )}
    </header>
  );
}
