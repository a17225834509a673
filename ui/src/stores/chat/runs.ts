/** Starting, queuing, steering and stopping the agent's runs. A task has one live run at most. */

import {
  dismissPendingMessages,
  markMessageDone,
  type Message,
  saveUserMessage,
  updateMessageMetadata,
} from '@/data';
import { ignore } from '@/lib/async';
import { without } from '@/lib/values';
import {
  type AttachmentDescriptor,
  chatInterject,
  type ChatRequest,
  chatSend,
  chatStop,
  copyFileToWorkspace,
  folderExists,
} from '@/platform/commands';
import { useUiStore } from '../ui';
import { saveForTask } from './saving';
import { setSessionWorkspace } from './sessions';
import {
  entry,
  getState,
  isLive,
  isQueued,
  messagesOf,
  patchMessage,
  patchSession,
  patchStream,
  setState,
} from './state';
import { defaultWorkspace, resolveWorkspace } from './workspace';

const MAX_HISTORY = 40;

export interface PendingAttachment {
  id: string;
  file: File;
}

type RunInputs = Pick<ChatRequest, 'workspace' | 'attachments' | 'history'>;

function addUserMessage(
  sessionId: string,
  content: string,
  fields: Partial<Message> = {},
): Message {
  const message: Message = {
    id: crypto.randomUUID(),
    sessionId,
    role: 'user',
    content,
    status: 'queued',
    createdAt: Date.now(),
    ...fields,
  };
  setState(entry('messages', sessionId, [...messagesOf(sessionId), message]));
  saveForTask(sessionId, () => saveUserMessage(sessionId, message));
  return message;
}

/** Appends a message to the task's queue and stores it; nothing is started. */
export function queueMessage(sessionId: string, text: string): Message {
  patchSession(sessionId, { updatedAt: Date.now() });
  return addUserMessage(sessionId, text);
}

async function copyAttachment(
  workspace: string,
  { id, file }: PendingAttachment,
): Promise<AttachmentDescriptor> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  return {
    id,
    filename: file.name,
    mime_type: file.type || 'application/octet-stream',
    size_bytes: file.size,
    local_path: await copyFileToWorkspace(workspace, id, file.name, bytes),
  };
}

/** An attachment that cannot be copied is left out. */
async function copyAttachments(workspace: Promise<string>, attachments: PendingAttachment[]) {
  const copies: AttachmentDescriptor[] = [];
  for (const attachment of attachments) {
    const copy = await workspace.then((path) => copyAttachment(path, attachment)).catch(ignore);
    if (copy) copies.push(copy);
  }
  return copies;
}

function attach(
  message: Message,
  workspace: Promise<string>,
  attachments: PendingAttachment[],
): void {
  setState(entry('queuedAttachments', message.id, copyAttachments(workspace, attachments)));
}

async function existingWorkspace(sessionId: string): Promise<string> {
  const path = await resolveWorkspace(sessionId);
  if (await folderExists(path)) return path;
  setSessionWorkspace(sessionId, null);
  return defaultWorkspace();
}

function historyOf(sessionId: string): ChatRequest['history'] {
  return messagesOf(sessionId)
    .filter(({ status, content }) => status === 'done' && content.trim() !== '')
    .slice(-MAX_HISTORY)
    .map(({ role, content }) => ({ role, content }));
}

async function gatherInputs(
  message: Message,
  attachments: PendingAttachment[] = [],
): Promise<RunInputs> {
  const workspace = existingWorkspace(message.sessionId);
  if (attachments.length > 0) attach(message, workspace, attachments);
  return {
    workspace: await workspace,
    attachments: (await getState().queuedAttachments[message.id]) ?? [],
    history: historyOf(message.sessionId),
  };
}

/**
 * Makes the task live at once, so that a message sent right after is queued. When the run cannot
 * start, the message stays in the queue and the failure is passed on.
 */
export async function startRun(message: Message, inputs: () => Promise<RunInputs>): Promise<void> {
  const { sessionId } = message;
  setState({
    ...entry('streaming', sessionId, {
      isStreaming: true,
      content: '',
      thinkingContent: '',
      toolCalls: [],
      subagentRuns: [],
      imageBlocks: [],
    }),
    ...entry('activeMessageId', sessionId, message.id),
    ...entry('stoppedSessions', sessionId, false),
  });
  try {
    const gathered = await inputs();
    // The user may have signed out meanwhile.
    if (!isLive(sessionId)) return;
    const session = getState().sessions[sessionId];
    await chatSend({
      sessionId,
      message: message.content,
      conversationId: sessionId,
      userMessageId: message.id,
      projectId: session?.projectId ?? null,
      debug: useUiStore.getState().debugMode,
      readOnly: session?.readOnly ?? false,
      ...gathered,
    });
    // A stop that came before the core knew of the run found nothing to stop.
    if (getState().stoppedSessions[sessionId]) stopAgent(sessionId);
  } catch (error) {
    setState({ activeMessageId: without(getState().activeMessageId, sessionId) });
    patchStream(sessionId, () => ({ isStreaming: false }));
    requeueInterjections(sessionId);
    throw error;
  }
}

/** Starts a run, or queues the message while one is live. */
export async function sendMessage(
  sessionId: string,
  text: string,
  attachments: PendingAttachment[] = [],
): Promise<void> {
  const message = queueMessage(sessionId, text);
  if (!isLive(sessionId))
    await startRun(message, () => gatherInputs(message, attachments)).catch(ignore);
  else if (attachments.length > 0) attach(message, resolveWorkspace(sessionId), attachments);
}

/** Starts the named queued message, or the first one, unless a run is live. */
export async function dispatchNextQueued(sessionId: string, messageId?: string): Promise<void> {
  const queue = messagesOf(sessionId).filter(isQueued);
  const message = queue.find(({ id }) => id === messageId) ?? queue[0];
  if (message && !isLive(sessionId))
    await startRun(message, () => gatherInputs(message)).catch(ignore);
}

export function runQueuedMessage(sessionId: string, messageId: string): Promise<void> {
  setState({ stoppedSessions: without(getState().stoppedSessions, sessionId) });
  return dispatchNextQueued(sessionId, messageId);
}

export function dismissQueuedMessage(sessionId: string, messageId: string): void {
  setState({
    ...entry(
      'messages',
      sessionId,
      messagesOf(sessionId).filter(({ id }) => id !== messageId),
    ),
    queuedAttachments: without(getState().queuedAttachments, messageId),
  });
  saveForTask(sessionId, () => dismissPendingMessages([messageId]));
}

/** Interjections that the run did not take in become ordinary queued messages. */
export function requeueInterjections(sessionId: string, onlyId?: string): void {
  for (const { id, status, metadata } of messagesOf(sessionId)) {
    if (status !== 'processing' || (onlyId && id !== onlyId)) continue;
    const plain = { ...metadata, interjection: false };
    patchMessage(sessionId, id, { status: 'queued', metadata: plain });
    saveForTask(sessionId, () => updateMessageMetadata(id, plain));
  }
}

export async function interjectMessage(sessionId: string, text: string): Promise<void> {
  const { id } = addUserMessage(sessionId, text, {
    status: 'processing',
    metadata: { interjection: true },
  });
  await chatInterject(sessionId, text, id).catch(() => requeueInterjections(sessionId, id));
}

export function confirmInterjection(sessionId: string, messageId: string): void {
  patchMessage(sessionId, messageId, { status: 'done' });
  // The backend never learns this id, and a row left "queued" would run again after a restart.
  saveForTask(sessionId, () => markMessageDone(messageId));
}

/** The run stays live until the core reports its end. */
export function stopAgent(sessionId: string): void {
  setState(entry('stoppedSessions', sessionId, true));
  chatStop(sessionId).catch(ignore);
}
