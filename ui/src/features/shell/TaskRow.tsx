import { Columns2 } from 'lucide-react';
import { useState } from 'react';
import { useLocation } from 'react-router';
import { RenameInput } from '@/components/Field';
import { type MenuEntry, MoreMenu } from '@/components/Menu';
import type { Conversation } from '@/data';
import { TaskSquare, TimeAgo, WorkingDot } from '@/features/tasks/marks';
import { taskMenu } from '@/features/tasks/menus';
import { MoveToFolderDialog } from '@/features/tasks/MoveToFolderDialog';
import { useTaskNavigation } from '@/features/tasks/navigation';
import { addPane, isLive, MAX_PANES, setSessionTitle, useChatStore } from '@/stores/chat';
import { SidebarRow } from './SidebarRow';

const MAX_TITLE = 100;

function PlanProgress({ taskId }: { taskId: string }) {
  const progress = useChatStore((state) =>
    isLive(taskId, state) ? state.streaming[taskId]?.todoProgress : undefined,
  );
  if (!progress?.total) return null;
  return (
    <span className="font-medium text-accent tabular-nums">{`${progress.completed}/${progress.total}`}</span>
  );
}

export function TaskRow({ task }: { task: Conversation }) {
  const [mode, setMode] = useState<'renaming' | 'moving'>();
  const isActive = useChatStore((state) => state.activeSessionId === task.id);
  const hasRoom = useChatStore((state) => state.paneSessionIds.length < MAX_PANES);
  const { pathname } = useLocation();
  const { openTask } = useTaskNavigation();
  const close = () => setMode(undefined);

  if (mode === 'renaming') {
    return (
      <li>
        <RenameInput
          label="Task title"
          value={task.title}
          maxLength={MAX_TITLE}
          className="h-8 text-sm"
          onRename={(title) => setSessionTitle(task.id, title)}
          onClose={close}
        />
      </li>
    );
  }

  function openInNewPane(): void {
    addPane(task.id);
    openTask(task.id);
  }

  const menu: MenuEntry[] = [
    hasRoom && { label: 'Open in new pane', icon: Columns2, onSelect: openInNewPane },
    ...taskMenu(task, { rename: () => setMode('renaming'), move: () => setMode('moving') }),
  ];
  return (
    <>
      <SidebarRow
        icon={<TaskSquare task={task} />}
        label={task.title}
        active={isActive && pathname === '/'}
        onClick={() => openTask(task.id)}
        action={<MoreMenu label="Task options" className="reveal" items={menu} />}
      >
        <WorkingDot taskId={task.id} />
        <PlanProgress taskId={task.id} />
        <TimeAgo time={task.updatedAt} />
      </SidebarRow>
      {mode === 'moving' && <MoveToFolderDialog task={task} onClose={close} />}
    </>
  );
}
