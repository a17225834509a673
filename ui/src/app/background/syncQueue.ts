/** Applies the changes to tasks that wait in local storage. */

import {
  type Conversation,
  type ConversationPatch,
  ensureConversation,
  forgetConversation,
  updateConversation,
} from '@/data';
import { debugLog } from '@/lib/debugLog';
import { readStored, writeStored } from '@/lib/storage';
import { asFields, asList, asNumber, isFields, parseJson } from '@/lib/values';

const STORAGE_KEY = 'velmar:syncQueue';
const FLUSH_INTERVAL_MS = 30_000;
const MAX_AGE_MS = 604_800_000;
const MAX_ENTRIES = 200;
const DUPLICATE_KEY = '23505';
const CONFLICT = 409;

type Operation =
  | { type: 'delete_conversation'; payload: { id: string } }
  | { type: 'upsert_conversation'; payload: { session: Conversation } }
  | { type: 'update_conversation'; payload: { id: string; updates: ConversationPatch } };

interface Entry {
  op: Operation;
  createdAt: number;
  retries: number;
}

let isFlushing = false;

function readQueue(): Entry[] {
  return asList(parseJson(readStored(STORAGE_KEY) ?? '')).filter((entry): entry is Entry => {
    const { op, createdAt } = asFields(entry);
    return isFields(asFields(op).payload) && Date.now() - (asNumber(createdAt) ?? 0) < MAX_AGE_MS;
  });
}

function conversationOf({ type, payload }: Operation): unknown {
  return type === 'upsert_conversation' ? asFields(payload.session).id : payload.id;
}

async function apply({ type, payload }: Operation): Promise<void> {
  if (type === 'upsert_conversation') await ensureConversation(payload.session);
  if (type === 'update_conversation') await updateConversation(payload.id, payload.updates);
  if (type === 'delete_conversation') {
    await updateConversation(payload.id, { isArchived: true });
    forgetConversation(payload.id);
  }
}

/** False when the operation must be tried again. */
async function settle(op: Operation): Promise<boolean> {
  try {
    await apply(op);
    debugLog('sync-queue', 'flushed OK', op.type);
    return true;
  } catch (error) {
    const { code, status } = asFields(error);
    const isDuplicate = code === DUPLICATE_KEY || (status === CONFLICT && !code);
    if (isDuplicate) debugLog('sync-queue', 'flush duplicate key (dropping)', op.type);
    return isDuplicate;
  }
}

async function entriesLeft(queue: Entry[]): Promise<Entry[]> {
  const blocked = new Set<unknown>();
  const kept: Entry[] = [];
  for (const entry of queue) {
    if (blocked.has(conversationOf(entry.op))) kept.push(entry);
    else if (!(await settle(entry.op))) {
      kept.push({ ...entry, retries: (asNumber(entry.retries) ?? 0) + 1 });
      if (entry.op.type !== 'update_conversation') blocked.add(conversationOf(entry.op));
    }
  }
  return kept;
}

async function flush(): Promise<void> {
  const queue = readQueue();
  if (isFlushing || queue.length === 0) return;
  isFlushing = true;
  debugLog('sync-queue', 'flushing', queue.length);
  const kept = await entriesLeft(queue);
  writeStored(STORAGE_KEY, JSON.stringify(kept.slice(0, MAX_ENTRIES)));
  debugLog('sync-queue', 'flush done', kept.length);
  isFlushing = false;
}

export function startSyncQueue(): () => void {
  void flush();
  const timer = setInterval(flush, FLUSH_INTERVAL_MS);
  window.addEventListener('online', flush);
  return () => {
    clearInterval(timer);
    window.removeEventListener('online', flush);
  };
}
