import {
  ChartColumn,
  Columns2,
  Folder,
  type LucideIcon,
  MessageSquare,
  Moon,
  PanelRightClose,
  Plug,
  Settings,
  SquarePen,
  Sun,
} from 'lucide-react';
import { useNavigate } from 'react-router';
import { useTaskNavigation } from '@/features/tasks/navigation';
import { addPane, newestFirst, removePane, useChatStore } from '@/stores/chat';
import { setActiveProject, useFolderStore } from '@/stores/folders';
import { toggleDarkMode, useUiStore } from '@/stores/ui';
import { useOpenConnectors } from './connectors';

const MAX_RECENT_CHATS = 10;

export interface PaletteEntry {
  id: string;
  label: string;
  section: 'Actions' | 'Recent Chats' | 'Projects';
  icon: LucideIcon;
  run: () => void;
}

function action(label: string, icon: LucideIcon, run: () => void): PaletteEntry {
  return { id: label, label, section: 'Actions', icon, run };
}

export function usePaletteEntries(): PaletteEntry[] {
  const sessions = useChatStore((state) => state.sessions);
  const folders = useFolderStore((state) => state.projects);
  const isDark = useUiStore((state) => state.darkMode);
  const navigate = useNavigate();
  const openConnectors = useOpenConnectors();
  const { newTask, openTask, showMainPage } = useTaskNavigation();

  function openProject(id: string): void {
    setActiveProject(id);
    showMainPage();
  }

  return [
    action('New Chat', SquarePen, () => newTask()),
    action('Settings', Settings, () => navigate('/settings')),
    action(`Switch to ${isDark ? 'Light' : 'Dark'} Mode`, isDark ? Sun : Moon, toggleDarkMode),
    action('Usage', ChartColumn, () => navigate('/usage')),
    action('Split Pane', Columns2, () => addPane()),
    action('Close Pane', PanelRightClose, () =>
      removePane(useChatStore.getState().focusedPaneIndex),
    ),
    action('Connectors', Plug, openConnectors),
    ...newestFirst(sessions)
      .slice(0, MAX_RECENT_CHATS)
      .map(({ id, title }): PaletteEntry => ({
        id,
        label: title || 'New chat',
        section: 'Recent Chats',
        icon: MessageSquare,
        run: () => openTask(id),
      })),
    ...folders.map(({ id, name }): PaletteEntry => ({
      id,
      label: name,
      section: 'Projects',
      icon: Folder,
      run: () => openProject(id),
    })),
  ];
}
