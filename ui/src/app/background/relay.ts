/** Runs on this computer what the user asks for from their phone. */

import {
  acknowledgeAgentCommand,
  type AgentCommand,
  clearAgentLock,
  fetchAllMessages,
  fetchConversation,
  fetchPendingAgentCommands,
  fetchPendingTasks,
  fetchQueuedRemoteMessages,
  markAgentCommandExecuted,
  type Message,
} from '@/data';
import { debugLog } from '@/lib/debugLog';
import {
  adoptMessages,
  adoptSession,
  isAnyStreaming,
  isLive,
  messagesOf,
  runRemoteMessage,
  stopAgent,
  useChatStore,
} from '@/stores/chat';
import { showToast } from '@/stores/toasts';

const IDLE_INTERVAL_MS = 15_000;
const BUSY_INTERVAL_MS = 5000;
const MAX_SEEN = 500;

/** The function returned says whether it sees an id for the first time. */
function createSeenSet(): (id: string) => boolean {
  const seen = new Set<string>();
  return (id) => {
    if (seen.has(id)) return false;
    if (seen.size >= MAX_SEEN) seen.clear();
    seen.add(id);
    return true;
  };
}

const isNewMessage = createSeenSet();
const isNewCommand = createSeenSet();
const isNewTask = createSeenSet();

const noteFailure = (text: string) => (error: unknown) => debugLog('poll', text, error);
const logFailure = (text: string) => (error: unknown) => console.error(`[poll] ${text}`, error);

/** False when the conversation cannot be had. */
async function holdConversation(id: string): Promise<boolean> {
  if (useChatStore.getState().sessions[id]) return true;
  debugLog('poll', 'conversation not in store, fetching', id);
  try {
    const conversation = await fetchConversation(id);
    if (conversation) adoptSession(conversation);
    else debugLog('poll', 'conversation not found in DB', id);
    return conversation !== null;
  } catch (error) {
    console.warn('[poll] Failed to fetch conversation:', error);
    return false;
  }
}

async function relayMessage(message: Message): Promise<void> {
  const id = message.sessionId;
  debugLog('poll', 'mobile message detected', message.id);
  if (!(await holdConversation(id))) return;
  // Also for a task that is listed but was never opened: it would show this message alone.
  if (messagesOf(id).length === 0) {
    await fetchAllMessages(id).then(
      (stored) => adoptMessages(id, stored),
      noteFailure('message pre-fetch failed'),
    );
  }
  debugLog('poll', 'processing remote message', message.id);
  await runRemoteMessage(message).catch((error: unknown) => {
    logFailure('Failed to process remote message:')(error);
    showToast('error', 'Failed to process a message from mobile.');
  });
}

async function relayMessages(): Promise<void> {
  for (const { message, clientContext } of await fetchQueuedRemoteMessages()) {
    if (clientContext === 'mobile_remote' && isNewMessage(message.id)) await relayMessage(message);
  }
}

async function obeyStop({ id, conversationId }: AgentCommand): Promise<void> {
  await acknowledgeAgentCommand(id).catch(logFailure('Failed to acknowledge command:'));
  if (isLive(conversationId)) stopAgent(conversationId);
  else await clearAgentLock(conversationId).catch(logFailure('Failed to force-release lock:'));
  await markAgentCommandExecuted(id).catch(logFailure('Failed to mark command executed:'));
}

async function relayCommands(): Promise<void> {
  for (const command of await fetchPendingAgentCommands()) {
    if (isNewCommand(command.id) && command.commandType === 'stop_agent') await obeyStop(command);
  }
}

async function skipTasks(): Promise<void> {
  for (const { id } of await fetchPendingTasks()) {
    if (isNewTask(id)) debugLog('poll', 'no device UUID, skipping task', id);
  }
}

async function poll(): Promise<void> {
  const wasRunning = isAnyStreaming();
  await Promise.all([
    relayMessages().catch(noteFailure('mobile message poll failed')),
    skipTasks().catch(noteFailure('task poll failed')),
  ]);
  if (wasRunning) await relayCommands().catch(noteFailure('agent commands poll failed'));
}

export function startRelay(): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let isStopped = false;
  function schedule(): void {
    if (isStopped) return;
    timer = setTimeout(
      () => void poll().then(schedule),
      isAnyStreaming() ? BUSY_INTERVAL_MS : IDLE_INTERVAL_MS,
    );
  }

  void poll();
  schedule();
  return () => {
    isStopped = true;
    clearTimeout(timer);
  };
}
