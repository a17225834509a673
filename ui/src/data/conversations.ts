import { resetOnSignOut } from '@/lib/userScope';
import { asNumber, asText, type Fields } from '@/lib/values';
import { getUserId, run, runOptional, table } from './dal';
import { fromRow, timeOf, toRow } from './rows';
import type { Conversation } from './types';

const DEFAULT_PAGE_SIZE = 50;
const PATCHABLE = [
  'title',
  'projectId',
  'workspacePath',
  'readOnly',
  'isArchived',
  'isFavorite',
  'provider',
] as const;
const AS_STORED = [
  'id',
  'projectId',
  'workspacePath',
  'model',
  'provider',
  'lastMessagePreview',
  'lastMessageAt',
  'deviceId',
  'agentLockId',
  'agentLockedAt',
  'agentLockedBy',
  'agentHeartbeatAt',
] as const;

export type ConversationPatch = Partial<Pick<Conversation, (typeof PATCHABLE)[number]>>;
type NewConversation = Pick<Conversation, 'id' | 'title'> & ConversationPatch;

/** The rows known to exist, and those on their way. */
const ensured = new Map<string, Promise<unknown>>();
resetOnSignOut(() => ensured.clear());

const conversations = () => table('conversations');

function toConversation(row: Fields): Conversation {
  return {
    ...fromRow<Conversation>(row, AS_STORED),
    title: asText(row.title),
    createdAt: timeOf(row.created_at),
    updatedAt: timeOf(row.updated_at),
    messageCount: asNumber(row.message_count) ?? 0,
    readOnly: row.read_only === true,
    isFavorite: row.is_favorite === true,
    isArchived: row.is_archived === true,
  };
}

async function newRow(task: NewConversation): Promise<Fields> {
  return {
    id: task.id,
    user_id: await getUserId(),
    project_id: task.projectId ?? null,
    workspace_path: task.workspacePath ?? null,
    read_only: task.readOnly ?? false,
    title: task.title,
  };
}

/** Makes sure that the task has a row, with one request however often it is asked. */
export async function ensureConversation(task: NewConversation): Promise<void> {
  let upsert = ensured.get(task.id);
  if (!upsert) {
    upsert = newRow(task).then((row) => run(conversations().upsert(row, { onConflict: 'id' })));
    ensured.set(task.id, upsert);
    upsert.catch(() => forgetConversation(task.id));
  }
  await upsert;
}

export function forgetConversation(id: string): void {
  ensured.delete(id);
}

export async function insertConversation(task: NewConversation): Promise<Conversation> {
  const row = { ...(await newRow(task)), model: null, provider: null, device_id: null };
  const stored = await run<Fields>(conversations().insert(row).select().single());
  ensured.set(task.id, Promise.resolve());
  return toConversation(stored);
}

export async function fetchConversations(
  options: { projectId?: string; archived?: boolean; limit?: number; offset?: number } = {},
): Promise<Conversation[]> {
  const { projectId, archived, limit, offset } = options;
  let query = conversations().select('*').order('updated_at', { ascending: false });
  if (projectId !== undefined) query = query.eq('project_id', projectId);
  if (archived !== undefined) query = query.eq('is_archived', archived);
  if (limit !== undefined) query = query.limit(limit);
  if (offset !== undefined) query = query.range(offset, offset + (limit ?? DEFAULT_PAGE_SIZE) - 1);
  return (await run<Fields[]>(query)).map(toConversation);
}

export async function fetchConversation(id: string): Promise<Conversation | null> {
  const row = await runOptional<Fields>(conversations().select('*').eq('id', id).single());
  return row && toConversation(row);
}

export async function updateConversation(id: string, patch: ConversationPatch): Promise<void> {
  await run(conversations().update(toRow(patch, PATCHABLE)).eq('id', id));
}

export async function clearAgentLock(id: string): Promise<void> {
  const unlocked = {
    agent_lock_id: null,
    agent_locked_at: null,
    agent_locked_by: null,
    agent_heartbeat_at: null,
  };
  await run(conversations().update(unlocked).eq('id', id));
}
