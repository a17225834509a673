/** The small signs that lists of tasks and folders share. */

import { Folder as FolderOutline } from 'lucide-react';
import { useNow } from '@/components/hooks';
import type { Conversation, Folder } from '@/data';
import { relativeTime } from '@/lib/format';
import { isLive, useChatStore } from '@/stores/chat';
import { colorOf, getRootFolder, useFolderStore } from '@/stores/folders';

const CLOCK_MS = 30_000;

export function useTaskColor(task: Conversation): string {
  return useFolderStore((state) => colorOf(getRootFolder(task.projectId, state.projects)));
}

export function TaskSquare({ task }: { task: Conversation }) {
  return (
    <span className="size-2 shrink-0 rounded-[2.5px]" style={{ background: useTaskColor(task) }} />
  );
}

export function FolderIcon({ folder, size = 16 }: { folder: Folder; size?: number }) {
  return (
    <FolderOutline
      size={size}
      className="shrink-0"
      color={colorOf(folder)}
      fill={colorOf(folder)}
      fillOpacity={0.2}
    />
  );
}

/** Shown only while the task's run is live. */
export function WorkingDot({ taskId }: { taskId: string }) {
  const live = useChatStore((state) => isLive(taskId, state));
  return (
    live && (
      <span
        role="img"
        title="Agent is working"
        className="size-2 shrink-0 animate-pulse rounded-full bg-accent"
      />
    )
  );
}

export function TimeAgo({ time }: { time: number }) {
  return relativeTime(time, useNow(CLOCK_MS));
}
