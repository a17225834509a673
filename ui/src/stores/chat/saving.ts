import { ensureConversation, syncInBackground } from '@/data';
import { createSequence, type Sequence } from '@/lib/async';
import { resetOnSignOut } from '@/lib/userScope';
import { getState } from './state';

const sequences = new Map<string, Sequence>();
resetOnSignOut(() => sequences.clear());

/**
 * A task's writes go out one after another: a message needs the task's row, a change needs the
 * message's, and messages are ordered by the time at which they were stored.
 */
export function inTaskOrder<T>(sessionId: string, write: () => Promise<T>): Promise<T> {
  const sequence = sequences.get(sessionId) ?? createSequence();
  sequences.set(sessionId, sequence);
  return sequence(write);
}

/** Writes in the background, once the task has its row. */
export function saveForTask(sessionId: string, write: () => Promise<void>): void {
  const save = async () => {
    const session = getState().sessions[sessionId];
    if (!session) return;
    try {
      await ensureConversation(session);
    } finally {
      // The row of a task that was loaded is there even if this request failed.
      await write();
    }
  };
  syncInBackground(inTaskOrder(sessionId, save));
}
