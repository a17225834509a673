/** Reading a task's stored messages, a page at a time. */

import { fetchMessagePage, fetchMessagesBefore, type Message, type MessagePage } from '@/data';
import { ignore } from '@/lib/async';
import { uniqueBy } from '@/lib/values';
import { entry, getState, messagesOf, setState } from './state';

const PAGE_SIZE = 40;

function joinAnswers(earlier: Message, later: Message): Message {
  const toolCalls = uniqueBy(
    [...(earlier.toolCalls ?? []), ...(later.toolCalls ?? [])],
    (call) => call.id,
  );
  return {
    ...later,
    content: [earlier.content, later.content].filter(Boolean).join('\n\n'),
    toolCalls: toolCalls.length > 0 ? toolCalls : undefined,
    metadata: (earlier.metadata ?? later.metadata) && { ...earlier.metadata, ...later.metadata },
  };
}

/** The backend stores one row for each model call; the user saw them as one answer. */
export function mergeAnswers(messages: Message[]): Message[] {
  const merged: Message[] = [];
  for (const message of messages) {
    const last = merged.at(-1);
    if (last?.role === 'assistant' && message.role === 'assistant')
      merged[merged.length - 1] = joinAnswers(last, message);
    else merged.push(message);
  }
  return merged;
}

async function loadPage(
  id: string,
  request: Promise<MessagePage>,
  listWith: (page: Message[]) => Message[],
): Promise<void> {
  setState(entry('isLoadingMessages', id, true));
  const page = await request.catch(ignore);
  setState({
    ...entry('isLoadingMessages', id, false),
    ...(page && {
      ...entry('messages', id, listWith(page.messages)),
      ...entry('hasMoreMessages', id, page.hasMore),
      ...entry('oldestFetched', id, page.oldest),
    }),
  });
}

export function loadMessages(id: string): Promise<void> {
  const before = new Set(messagesOf(id).map((message) => message.id));
  return loadPage(id, fetchMessagePage(id, PAGE_SIZE), (page) => {
    const sentMeanwhile = messagesOf(id).filter((message) => !before.has(message.id));
    const stored = page.filter((message) => !sentMeanwhile.some((sent) => sent.id === message.id));
    return [...mergeAnswers(stored), ...sentMeanwhile];
  });
}

/** Loads the task's messages when it has some and the window holds none. */
export async function loadMissingMessages(id: string): Promise<void> {
  const { sessions, isLoadingMessages } = getState();
  if (sessions[id]?.messageCount && messagesOf(id).length === 0 && !isLoadingMessages[id])
    await loadMessages(id);
}

export async function loadOlderMessages(id: string): Promise<void> {
  const { isLoadingMessages, hasMoreMessages, oldestFetched } = getState();
  const before = oldestFetched[id];
  if (isLoadingMessages[id] || !hasMoreMessages[id] || !before) return;
  await loadPage(id, fetchMessagesBefore(id, before, PAGE_SIZE), (page) => {
    const shown = messagesOf(id);
    return [...mergeAnswers([...page, ...shown.slice(0, 1)]), ...shown.slice(1)];
  });
}
