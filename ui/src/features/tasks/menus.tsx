import { Archive, FolderInput, Palette, Pencil, Star, StarOff, Trash2 } from 'lucide-react';
import type { MenuEntry } from '@/components/Menu';
import type { Conversation, Folder } from '@/data';
import { archiveSession, toggleFavoriteSession } from '@/stores/chat';
import { setFolderColor, toggleFavoriteProject } from '@/stores/folders';
import { ColorChoice } from './ColorChoice';

function favoriteItem(isFavorite: boolean | undefined, onSelect: () => void): MenuEntry {
  return isFavorite
    ? { label: 'Unfavorite', icon: StarOff, onSelect }
    : { label: 'Favorite', icon: Star, onSelect };
}

export function taskMenu(
  task: Conversation,
  on: { rename: () => void; move: () => void },
): MenuEntry[] {
  return [
    { label: 'Rename', icon: Pencil, onSelect: on.rename },
    { label: 'Move to folder', icon: FolderInput, onSelect: on.move },
    favoriteItem(task.isFavorite, () => toggleFavoriteSession(task.id)),
    'divider',
    { label: 'Archive', icon: Archive, onSelect: () => archiveSession(task.id) },
  ];
}

export function folderMenu(
  folder: Folder,
  on: { rename: () => void; delete: () => void },
): MenuEntry[] {
  return [
    {
      label: 'Color',
      icon: Palette,
      content: (
        <ColorChoice value={folder.color} onChange={(color) => setFolderColor(folder.id, color)} />
      ),
    },
    { label: 'Rename', icon: Pencil, onSelect: on.rename },
    favoriteItem(folder.isFavorite, () => toggleFavoriteProject(folder.id)),
    'divider',
    { label: 'Delete', icon: Trash2, danger: true, onSelect: on.delete },
  ];
}
