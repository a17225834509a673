/** Messages that the user queued on another device. */

import type { Conversation, Message } from '@/data';
import { mergeAnswers } from './paging';
import { startRun } from './runs';
import { entry, getState, isLive, messagesOf, setState } from './state';

export function adoptSession(session: Conversation): void {
  setState(entry('sessions', session.id, session));
}

/** Takes the stored messages, unless the window already holds some of the task. */
export function adoptMessages(sessionId: string, stored: Message[]): void {
  if (messagesOf(sessionId).length === 0)
    setState(entry('messages', sessionId, mergeAnswers(stored)));
}

/** Runs the message, or leaves it in the queue while a run is live. Fails as `startRun` does. */
export async function runRemoteMessage(message: Message): Promise<void> {
  const { sessionId } = message;
  const known = messagesOf(sessionId).find(({ id }) => id === message.id);
  if (!known) setState(entry('messages', sessionId, [...messagesOf(sessionId), message]));
  const hasRunAlready = known !== undefined && known.status !== 'queued';
  if (hasRunAlready || isLive(sessionId)) return;

  const workspace = getState().sessions[sessionId]?.workspacePath || '~';
  await startRun(message, async () => ({ workspace, attachments: [], history: [] }));
}
