import { create } from 'zustand';
import {
  deleteFolder,
  type Folder,
  type FolderColor,
  type FolderPatch,
  insertFolder,
  syncInBackground,
  updateFolder,
} from '@/data';
import { createSequence } from '@/lib/async';
import { resetOnSignOut } from '@/lib/userScope';
import type { Fields } from '@/lib/values';

const MAX_LEVELS = 5;

export const FOLDER_COLORS: Record<FolderColor, string> = {
  red: '#E5484D',
  orange: '#F76B15',
  yellow: '#E5A000',
  green: '#30A46C',
  blue: '#3E63DD',
  purple: '#8E4EC6',
  teal: '#12A594',
  gray: '#9BA1A6',
};

export const useFolderStore = create(() => ({ projects: [] as Folder[] }));
resetOnSignOut(() => setProjects([]));

/** Each keystroke in a folder's instructions is a write, and the last one must win. */
const inTurn = createSequence();
const projects = () => useFolderStore.getState().projects;
const findProject = (id: string) => projects().find((folder) => folder.id === id);

/** The CSS colour of a folder; gray without one. */
export function colorOf(folder: Folder | null | undefined): string {
  return (folder && FOLDER_COLORS[folder.color]) ?? FOLDER_COLORS.gray;
}

/** The folder and at most five of its ancestors, from the top down; empty for an unknown id. */
export function folderChain(folders: Folder[], id: string | null): Folder[] {
  const chain: Folder[] = [];
  for (let next = id; chain.length <= MAX_LEVELS;) {
    const folder = folders.find((candidate) => candidate.id === next);
    if (!folder) break;
    chain.unshift(folder);
    next = folder.parentId;
  }
  return chain;
}

export function getRootFolder(id: string | null, folders = projects()): Folder | null {
  return folderChain(folders, id)[0] ?? null;
}

/** The folders directly under `parentId`, most recently opened first. */
export function childFolders(folders: Folder[], parentId: string | null): Folder[] {
  return folders
    .filter((folder) => folder.parentId === parentId)
    .sort((a, b) => b.lastAccessedAt - a.lastAccessedAt);
}

export function byName(a: Folder, b: Folder): number {
  return a.name.localeCompare(b.name);
}

export function setProjects(folders: Folder[]): void {
  useFolderStore.setState({ projects: folders });
}

/** Waits for the service, unlike the other changes: a folder that it refused is not added. */
export async function createProject(
  name: string,
  description: string | null,
  folderPath: string | null = null,
  parentId: string | null = null,
  color: FolderColor = 'gray',
): Promise<Folder> {
  if (folderChain(projects(), parentId).length >= MAX_LEVELS) {
    throw new Error(`Maximum folder nesting depth (${MAX_LEVELS}) reached`);
  }
  const now = Date.now();
  const folder = await insertFolder({
    id: crypto.randomUUID(),
    name,
    description,
    folderPath,
    settings: { modelOverride: null, providerOverride: null },
    createdAt: now,
    lastAccessedAt: now,
    parentId,
    color,
    isFavorite: false,
  });
  setProjects([...projects(), folder]);
  return folder;
}

export function updateProject(id: string, patch: FolderPatch): void {
  setProjects(projects().map((folder) => (folder.id === id ? { ...folder, ...patch } : folder)));
  syncInBackground(inTurn(() => updateFolder(id, patch)));
}

export function updateProjectFolder(id: string, folderPath: string | null): void {
  updateProject(id, { folderPath });
}

export function updateProjectSettings(id: string, patch: Fields): void {
  const folder = findProject(id);
  if (folder) updateProject(id, { settings: { ...folder.settings, ...patch } });
}

export function toggleFavoriteProject(id: string): void {
  const folder = findProject(id);
  if (folder) updateProject(id, { isFavorite: !folder.isFavorite });
}

export function setFolderColor(id: string, color: FolderColor): void {
  updateProject(id, { color });
}

/** Notes that the folder was opened. */
export function setActiveProject(id: string | null): void {
  if (id) updateProject(id, { lastAccessedAt: Date.now() });
}

export function deleteProject(id: string): void {
  setProjects(projects().filter((folder) => folder.id !== id));
  syncInBackground(deleteFolder(id));
}
