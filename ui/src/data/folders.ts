import { asFields, type Fields } from '@/lib/values';
import { getUserId, isoTime, run, runOptional, table } from './dal';
import { fromRow, timeOf, toRow } from './rows';
import type { Folder, FolderColor } from './types';

const PLAIN_FIELDS = [
  'name',
  'description',
  'folderPath',
  'settings',
  'parentId',
  'color',
  'isFavorite',
] as const;

export type FolderPatch = Partial<Pick<Folder, (typeof PLAIN_FIELDS)[number] | 'lastAccessedAt'>>;

const projects = () => table('projects');

function toFolder(row: Fields): Folder {
  return {
    ...fromRow<Folder>(row, ['id', 'name', 'description', 'folderPath', 'parentId']),
    settings: asFields(row.settings),
    color: (row.color ?? 'gray') as FolderColor,
    isFavorite: row.is_favorite === true,
    createdAt: timeOf(row.created_at),
    lastAccessedAt: timeOf(row.last_accessed_at),
    updatedAt: timeOf(row.updated_at),
  };
}

export async function fetchFolder(id: string): Promise<Folder | null> {
  const row = await runOptional<Fields>(projects().select('*').eq('id', id).single());
  return row && toFolder(row);
}

export async function fetchFolders(): Promise<Folder[]> {
  const rows = await run<Fields[]>(
    projects().select('*').order('updated_at', { ascending: false }),
  );
  return rows.map(toFolder);
}

export async function insertFolder(folder: Omit<Folder, 'updatedAt'>): Promise<Folder> {
  const row = {
    id: folder.id,
    user_id: await getUserId(),
    ...toRow(folder, PLAIN_FIELDS),
    created_at: isoTime(folder.createdAt),
    last_accessed_at: isoTime(folder.lastAccessedAt),
  };
  return toFolder(await run<Fields>(projects().insert(row).select().single()));
}

export async function updateFolder(id: string, patch: FolderPatch): Promise<void> {
  const row: Fields = { updated_at: isoTime(), ...toRow(patch, PLAIN_FIELDS) };
  if (patch.lastAccessedAt !== undefined) row.last_accessed_at = isoTime(patch.lastAccessedAt);
  await run(projects().update(row).eq('id', id));
}

export async function deleteFolder(id: string): Promise<void> {
  await run(projects().delete().eq('id', id));
}
