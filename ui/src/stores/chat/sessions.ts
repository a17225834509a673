/** The tasks. A change shows at once and is stored in the background. */

import {
  type Conversation,
  type ConversationPatch,
  fetchConversations,
  updateConversation,
} from '@/data';
import { ignore } from '@/lib/async';
import { appendPane, MAX_PANES, setActiveSessionId } from './panes';
import { saveForTask } from './saving';
import { entry, getState, patchSession, setState } from './state';
import { startChoosingWorkspace } from './workspace';

export const NEW_TASK_TITLE = 'New task';
const MAX_LOADED_TASKS = 100;

function addSession(projectId: string | null): string {
  const id = crypto.randomUUID();
  const now = Date.now();
  const session = {
    id,
    projectId,
    workspacePath: null,
    title: NEW_TASK_TITLE,
    createdAt: now,
    updatedAt: now,
    messageCount: 0,
  };
  setState(entry('sessions', id, session));
  startChoosingWorkspace(id, projectId);
  return id;
}

/** Makes a task, shows it in the focused pane and yields its id. */
export function createSession(folderId: string | null = null): string {
  const id = addSession(folderId);
  setActiveSessionId(id);
  return id;
}

/** Opens a further pane on the task, or on a new one. */
export function addPane(sessionId?: string): void {
  if (getState().paneSessionIds.length >= MAX_PANES) return;
  const id = sessionId ?? addSession(null);
  appendPane(id);
  if (!sessionId) setActiveSessionId(id);
}

function changeSession(id: string, patch: ConversationPatch): void {
  patchSession(id, { ...patch, updatedAt: Date.now() });
  saveForTask(id, () => updateConversation(id, patch));
}

export function archiveSession(id: string): void {
  changeSession(id, { isArchived: true });
  if (getState().activeSessionId === id) setActiveSessionId(null);
}

export function unarchiveSession(id: string): void {
  changeSession(id, { isArchived: false });
}

export function toggleFavoriteSession(id: string): void {
  changeSession(id, { isFavorite: !getState().sessions[id]?.isFavorite });
}

export function moveSessionToFolder(id: string, projectId: string | null): void {
  changeSession(id, { projectId });
}

export function setSessionTitle(id: string, title: string): void {
  changeSession(id, { title });
}

export function setSessionWorkspace(id: string, workspacePath: string | null): void {
  changeSession(id, { workspacePath });
}

export function setSessionReadOnly(id: string, readOnly: boolean): void {
  changeSession(id, { readOnly });
}

/**
 * Takes the stored tasks in. A task changed while they were read keeps its change, and one that
 * the list lacks stays: it may not be stored yet, or lie beyond the newest that are read.
 */
export async function loadSessions(): Promise<void> {
  const before = getState().sessions;
  const stored = await fetchConversations({ limit: MAX_LOADED_TASKS }).catch(ignore);
  if (!stored) return;
  const listed = new Set(stored.map(({ id }) => id));
  const kept = Object.values(getState().sessions).filter(
    (task) => task !== before[task.id] || !listed.has(task.id),
  );
  setState({
    sessions: Object.fromEntries([...stored, ...kept].map((task) => [task.id, task])),
  });
}

/** Archived ones included, most recently updated first. */
export function newestFirst(sessions: Record<string, Conversation>): Conversation[] {
  return Object.values(sessions).sort((a, b) => b.updatedAt - a.updatedAt);
}

/** Those that are not archived, most recently updated first. */
export function currentTasks(sessions: Record<string, Conversation>): Conversation[] {
  return newestFirst(sessions).filter((task) => !task.isArchived);
}
