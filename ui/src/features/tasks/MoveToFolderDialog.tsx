import { ArrowLeft, Check, ChevronRight, CornerDownRight, FolderX } from 'lucide-react';
import { type ReactNode, useState } from 'react';
import { Button, IconButton } from '@/components/Button';
import { Dialog } from '@/components/Dialog';
import type { Conversation } from '@/data';
import { moveSessionToFolder } from '@/stores/chat';
import { byName, childFolders, useFolderStore } from '@/stores/folders';
import { FolderIcon } from './marks';

export function MoveToFolderDialog({ task, onClose }: { task: Conversation; onClose: () => void }) {
  const folders = useFolderStore((state) => state.projects);
  const [levelId, setLevelId] = useState<string | null>(null);
  const level = folders.find(({ id }) => id === levelId);
  const shown = childFolders(folders, levelId).sort(byName);

  const choice = (folderId: string | null, icon: ReactNode, label: string) => (
    <button
      type="button"
      className="flex h-9 min-w-0 flex-1 items-center gap-2.5 rounded-lg px-2 -outline-offset-2 hover:bg-hover"
      onClick={() => {
        moveSessionToFolder(task.id, folderId);
        onClose();
      }}
    >
      {icon}
      <span className="truncate">{label}</span>
      {folderId === task.projectId && (
        <Check size={15} aria-label="Current folder" className="ml-auto shrink-0 text-accent" />
      )}
    </button>
  );

  return (
    <Dialog title="Move to folder" onClose={onClose}>
      <ul className="-mx-2 max-h-80 overflow-y-auto">
        {level && (
          <li className="mb-1">
            <Button
              key={level.id}
              autoFocus
              variant="ghost"
              icon={ArrowLeft}
              className="-outline-offset-2"
              onClick={() => setLevelId(level.parentId)}
            >
              {level.name}
            </Button>
          </li>
        )}
        <li className="flex">
          {level
            ? choice(
                level.id,
                <CornerDownRight size={16} className="text-secondary" />,
                'Move here',
              )
            : choice(null, <FolderX size={16} className="text-secondary" />, 'No folder')}
        </li>
        {shown.map((folder) => (
          <li key={folder.id} className="flex items-center gap-1">
            {choice(folder.id, <FolderIcon folder={folder} />, folder.name)}
            {folders.some(({ parentId }) => parentId === folder.id) && (
              <IconButton
                icon={ChevronRight}
                label={`Open ${folder.name}`}
                onClick={() => setLevelId(folder.id)}
              />
            )}
          </li>
        ))}
        {level && shown.length === 0 && (
          <li className="py-4 text-center text-sm text-secondary">No subfolders</li>
        )}
      </ul>
    </Dialog>
  );
}
