import {
  CalendarClock,
  History,
  House,
  PanelLeftClose,
  Plus,
  Search,
  SquarePen,
  Workflow,
} from 'lucide-react';
import type { ReactNode } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { Badge } from '@/components/Badge';
import { Logo } from '@/components/Brand';
import { Button, IconButton } from '@/components/Button';
import { FolderIcon } from '@/features/tasks/marks';
import { useTaskNavigation } from '@/features/tasks/navigation';
import { UpdateBanner } from '@/features/updates/UpdateBanner';
import { SHORTCUT_KEY } from '@/lib/keys';
import { currentTasks, useChatStore } from '@/stores/chat';
import { byName, useFolderStore } from '@/stores/folders';
import { toggleCommandPalette, toggleSidebar } from '@/stores/ui';
import { SidebarRow } from './SidebarRow';
import { TaskRow } from './TaskRow';
import { UserMenu } from './UserMenu';

const MAX_RECENT = 15;

/** The props that make a row lead to a path, and show when the user is there. */
function useRouteRow() {
  const navigate = useNavigate();
  const { pathname } = useLocation();
  return (path: string) => ({ active: pathname === path, onClick: () => void navigate(path) });
}

function Group({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title}>
      <h2 className="px-2 pt-4 pb-1 text-xs font-medium text-secondary">{title}</h2>
      <ul className="flex flex-col gap-px">{children}</ul>
    </section>
  );
}

function TaskLists() {
  const tasks = currentTasks(useChatStore((state) => state.sessions));
  const hasActiveTask = useChatStore((state) => state.activeSessionId !== null);
  const folders = useFolderStore((state) => state.projects);
  const { newTask, openTask } = useTaskNavigation();
  const route = useRouteRow();
  return (
    <div className="grow px-2.5 pb-2 tall:overflow-y-auto">
      <Group title="Favorites">
        <SidebarRow
          icon={<House size={15} />}
          label="Home"
          active={!hasActiveTask && route('/').active}
          onClick={() => openTask(null)}
        />
        {folders
          .filter((folder) => folder.isFavorite)
          .sort(byName)
          .map((folder) => (
            <SidebarRow
              key={folder.id}
              icon={<FolderIcon folder={folder} size={15} />}
              label={folder.name}
              action={
                <IconButton
                  icon={Plus}
                  label={`New task in ${folder.name}`}
                  size="sm"
                  className="reveal"
                  onClick={() => newTask(folder.id)}
                />
              }
              {...route(`/folders/${folder.id}`)}
            />
          ))}
        {tasks.map((task) => task.isFavorite && <TaskRow key={task.id} task={task} />)}
      </Group>
      <Group title="Recent">
        {tasks.slice(0, MAX_RECENT).map((task) => (
          <TaskRow key={task.id} task={task} />
        ))}
        {tasks.length === 0 && <li className="px-2 py-1.5 text-sm text-tertiary">No tasks yet</li>}
      </Group>
    </div>
  );
}

export function Sidebar() {
  const { newTask } = useTaskNavigation();
  const route = useRouteRow();
  return (
    <nav
      aria-label="Sidebar"
      className="flex w-[260px] shrink-0 flex-col overflow-y-auto border-r border-line-subtle bg-sidebar"
    >
      <header className="flex h-12 shrink-0 items-center pr-2.5 pl-4">
        <Logo size={22} />
        <span className="ml-2 flex-1 text-lg font-semibold tracking-tight">velmar</span>
        <IconButton
          icon={Search}
          label={`Command palette (${SHORTCUT_KEY.name}+K)`}
          onClick={toggleCommandPalette}
        />
        <IconButton icon={PanelLeftClose} label="Hide sidebar" onClick={toggleSidebar} />
      </header>
      <Button icon={SquarePen} className="mx-2.5 mt-1 shadow-xs" onClick={() => newTask()}>
        New task
      </Button>
      <UpdateBanner />
      <TaskLists />
      <ul className="flex flex-col gap-px border-t border-line-subtle px-2.5 py-2">
        <SidebarRow icon={<Workflow size={15} />} label="Workflows" {...route('/workflows')}>
          <Badge tone="accent">beta</Badge>
        </SidebarRow>
        <SidebarRow icon={<CalendarClock size={15} />} label="Scheduled Tasks">
          <Badge>soon</Badge>
        </SidebarRow>
        <SidebarRow icon={<History size={15} />} label="File History" {...route('/file-history')} />
      </ul>
      <div className="border-t border-line-subtle px-2.5 py-2">
        <UserMenu />
      </div>
    </nav>
  );
}
