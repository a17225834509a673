/** The end of a run: its stream state becomes one assistant message, and the queue moves on. */

import type { Message, ToolCall } from '@/data';
import { firstCharacters } from '@/lib/format';
import { without } from '@/lib/values';
import { answerMetadata, completeStoredAnswer, failureText } from './answer';
import { dispatchNextQueued, requeueInterjections } from './runs';
import { NEW_TASK_TITLE, setSessionTitle } from './sessions';
import { entry, getState, messagesOf, patchSession, setState, type StreamState } from './state';

const PLACEHOLDER_TITLES = [NEW_TASK_TITLE, 'New chat'];
const TITLE_LENGTH = 60;

function settledCalls(
  { toolCalls }: StreamState,
  status: ToolCall['status'],
): ToolCall[] | undefined {
  if (toolCalls.length === 0) return undefined;
  return toolCalls.map((call) => (call.status === 'running' ? { ...call, status } : call));
}

function dropIfFinalized(sessionId: string): void {
  const { streaming } = getState();
  if (streaming[sessionId]?.finalized) setState({ streaming: without(streaming, sessionId) });
}

/** One update, so that the live view and the finished message are never drawn together. */
function appendAnswer(
  sessionId: string,
  stream: StreamState,
  fields: Omit<Message, 'sessionId' | 'role' | 'createdAt'>,
): void {
  const { activeMessageId, queuedAttachments } = getState();
  const askedId = activeMessageId[sessionId];
  const earlier = messagesOf(sessionId)
    .filter(({ id }) => id !== fields.id)
    .map((message): Message => (message.id === askedId ? { ...message, status: 'done' } : message));
  setState({
    ...entry('messages', sessionId, [
      ...earlier,
      { ...fields, sessionId, role: 'assistant', createdAt: Date.now() },
    ]),
    ...entry('streaming', sessionId, { ...stream, finalized: true }),
    activeMessageId: without(activeMessageId, sessionId),
    queuedAttachments: without(queuedAttachments, askedId),
  });
  requestAnimationFrame(() => dropIfFinalized(sessionId));
}

function endRun(sessionId: string, conclude: (stream: StreamState) => void): void {
  const stream = getState().streaming[sessionId];
  if (stream && !stream.finalized) conclude(stream);
  requeueInterjections(sessionId);
  if (!getState().stoppedSessions[sessionId]) void dispatchNextQueued(sessionId);
}

function noteAnswerOnTask(sessionId: string, answer: string): void {
  patchSession(sessionId, { updatedAt: Date.now(), messageCount: messagesOf(sessionId).length });
  if (answer && PLACEHOLDER_TITLES.includes(getState().sessions[sessionId]?.title ?? '')) {
    setSessionTitle(sessionId, firstCharacters(answer, TITLE_LENGTH).replaceAll('\n', ' '));
  }
}

/** `storedId` names the backend's copy of the answer, when it made one. */
export function finalizeStream(sessionId: string, storedId?: string): void {
  endRun(sessionId, (stream) => {
    const toolCalls = settledCalls(stream, 'completed');
    appendAnswer(sessionId, stream, {
      id: storedId ?? crypto.randomUUID(),
      content: stream.content,
      status: 'done',
      toolCalls,
      metadata: answerMetadata(stream),
    });
    noteAnswerOnTask(sessionId, stream.content);
    if (!storedId || !toolCalls) return;
    completeStoredAnswer(sessionId, storedId, toolCalls).catch((error: unknown) =>
      console.error('[chat] Failed to store the tool results:', error),
    );
  });
}

export function setStreamError(sessionId: string, error: string): void {
  endRun(sessionId, (stream) =>
    appendAnswer(sessionId, stream, {
      id: crypto.randomUUID(),
      content: failureText(stream.content, error),
      status: 'error',
      toolCalls: settledCalls(stream, 'error'),
    }),
  );
}
