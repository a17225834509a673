import { ArchiveRestore } from 'lucide-react';
import { useState } from 'react';
import { cx } from '@/components/cx';
import { type MenuEntry, MoreMenu } from '@/components/Menu';
import type { Conversation } from '@/data';
import { unarchiveSession } from '@/stores/chat';
import { useFolderStore } from '@/stores/folders';
import { TaskSquare, TimeAgo, useTaskColor, WorkingDot } from './marks';
import { taskMenu } from './menus';
import { MoveToFolderDialog } from './MoveToFolderDialog';
import { useTaskNavigation } from './navigation';

function TaskCard({ task }: { task: Conversation }) {
  const [isMoving, setMoving] = useState(false);
  const folder = useFolderStore((state) => state.projects.find(({ id }) => id === task.projectId));
  const color = useTaskColor(task);
  const { openTask } = useTaskNavigation();
  const open = () => openTask(task.id);
  const menu: MenuEntry[] = task.isArchived
    ? [{ label: 'Restore', icon: ArchiveRestore, onSelect: () => unarchiveSession(task.id) }]
    : taskMenu(task, { rename: open, move: () => setMoving(true) });

  return (
    <li className="group flex items-center pr-2 transition-colors hover:bg-card">
      <button
        type="button"
        onClick={open}
        className={cx(
          'flex h-11 min-w-0 flex-1 items-center gap-3 rounded-xl pr-2 pl-4 text-left -outline-offset-2',
          task.isArchived && 'opacity-55',
        )}
      >
        <TaskSquare task={task} />
        <span className="truncate">{task.title}</span>
        <WorkingDot taskId={task.id} />
        <span className="ml-auto flex shrink-0 items-center gap-3 text-xs text-secondary">
          {folder && (
            <span
              className="max-w-32 truncate rounded-md bg-current/12 px-1.5 py-0.5 font-medium"
              style={{ color }}
            >
              {folder.name}
            </span>
          )}
          <TimeAgo time={task.updatedAt} />
        </span>
      </button>
      <MoreMenu label="Task options" className="reveal" items={menu} />
      {isMoving && <MoveToFolderDialog task={task} onClose={() => setMoving(false)} />}
    </li>
  );
}

export function TaskList({ tasks }: { tasks: Conversation[] }) {
  return (
    <ul className="divide-y divide-line-subtle overflow-hidden rounded-xl border">
      {tasks.map((task) => (
        <TaskCard key={task.id} task={task} />
      ))}
    </ul>
  );
}
