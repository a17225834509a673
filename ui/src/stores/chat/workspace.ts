/** The folder on disk that a task works in. */

import { fetchFolder, insertConversation } from '@/data';
import { ignore } from '@/lib/async';
import { withoutTrailingSlashes } from '@/lib/paths';
import { resetOnSignOut } from '@/lib/userScope';
import { ensureDir } from '@/platform/commands';
import { documentDir, homeDir } from '@/platform/desktop';
import { inTaskOrder } from './saving';
import { getState, patchSession } from './state';

const DEFAULT_FOLDER_NAME = 'Velmar';

const pendingWorkspaces = new Map<string, Promise<unknown>>();
resetOnSignOut(() => pendingWorkspaces.clear());
let defaultPath: string | undefined;

export async function defaultWorkspace(): Promise<string> {
  if (defaultPath) return defaultPath;
  const documents = (await documentDir().catch(ignore)) || `${await homeDir()}/Documents`;
  const path = `${withoutTrailingSlashes(documents)}/${DEFAULT_FOLDER_NAME}`;
  await ensureDir(path).catch(ignore);
  return (defaultPath = path);
}

async function settleNewTask(id: string, folderId: string | null): Promise<void> {
  const folder = folderId ? await fetchFolder(folderId) : null;
  const workspacePath = folder?.folderPath || (await defaultWorkspace());
  const hasChosenMeanwhile = Boolean(getState().sessions[id]?.workspacePath);
  if (!hasChosenMeanwhile) patchSession(id, { workspacePath });
  const session = getState().sessions[id];
  if (session) await insertConversation(session);
}

/** Gives a new task its workspace and its row, in the background. */
export function startChoosingWorkspace(id: string, folderId: string | null): void {
  pendingWorkspaces.set(id, inTaskOrder(id, () => settleNewTask(id, folderId)).catch(ignore));
}

export async function resolveWorkspace(id: string): Promise<string> {
  const chosen = () => getState().sessions[id]?.workspacePath;
  if (!chosen()) await pendingWorkspaces.get(id);
  return chosen() || defaultWorkspace();
}
