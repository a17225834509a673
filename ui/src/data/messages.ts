import { sleep } from '@/lib/async';
import {
  asFields,
  asList,
  asNumber,
  asText,
  displayText,
  errorMessage,
  type Fields,
  isFields,
} from '@/lib/values';
import { getUserId, run, table, withRetry } from './dal';
import { fromRow, timeOf, toRow } from './rows';
import type { Attachment, Message, ToolCall } from './types';

const MISSING_ROW_RETRIES = 5;
const MAX_QUEUED_REMOTE = 50;

const messages = () => table('messages');

function toToolCall(stored: Fields): ToolCall {
  return {
    ...stored,
    id: asText(stored.id),
    name: asText(stored.name),
    params: stored.params,
    status: (asText(stored.status) || 'completed') as ToolCall['status'],
    result: stored.result == null ? undefined : displayText(stored.result),
  };
}

function toAttachment(row: Fields): Attachment {
  return {
    id: asText(row.id),
    filename: asText(row.filename),
    mimeType: asText(row.mime_type),
    sizeBytes: asNumber(row.size_bytes) ?? 0,
    storagePath: asText(row.storage_path),
    width: asNumber(row.width),
    height: asNumber(row.height),
  };
}

function toAttachmentRow(attachment: Attachment): Fields {
  return toRow(attachment, [
    'id',
    'filename',
    'mimeType',
    'sizeBytes',
    'storagePath',
    'width',
    'height',
  ]);
}

function toMessage(row: Fields): Message {
  const attachments = asList(row.attachments).filter(isFields).map(toAttachment);
  return {
    ...fromRow<Message>(row, ['id', 'role', 'model', 'inputTokens', 'outputTokens']),
    sessionId: asText(row.conversation_id),
    content: asText(row.content),
    status: (row.status ?? 'done') as Message['status'],
    createdAt: timeOf(row.created_at),
    toolCalls: Array.isArray(row.tool_calls)
      ? row.tool_calls.filter(isFields).map(toToolCall)
      : undefined,
    attachments: attachments.length > 0 ? attachments : undefined,
    metadata: isFields(row.metadata) ? row.metadata : undefined,
    liked: typeof row.liked === 'boolean' ? row.liked : undefined,
    prevMessageId: asText(row.prev_message_id) || undefined,
  };
}

const messagesOf = (conversationId: string) =>
  messages().select('*').eq('conversation_id', conversationId);

export async function fetchAllMessages(conversationId: string): Promise<Message[]> {
  const rows = await run<Fields[]>(
    messagesOf(conversationId).order('created_at', { ascending: true }),
  );
  return rows.map(toMessage);
}

export interface MessagePage {
  /** Oldest first. */
  messages: Message[];
  hasMore: boolean;
  /** The first row's `created_at` as it is stored, which may be finer than a millisecond. */
  oldest: string;
}

async function fetchPage(
  query: ReturnType<typeof messagesOf>,
  limit: number,
): Promise<MessagePage> {
  const rows = await run<Fields[]>(
    query.order('created_at', { ascending: false }).limit(limit + 1),
  );
  const page = rows.slice(0, limit).reverse();
  return {
    messages: page.map(toMessage),
    hasMore: rows.length > limit,
    oldest: asText(page[0]?.created_at),
  };
}

export async function fetchMessagePage(
  conversationId: string,
  limit: number,
): Promise<MessagePage> {
  return fetchPage(messagesOf(conversationId), limit);
}

export async function fetchMessagesBefore(
  conversationId: string,
  before: string,
  limit: number,
): Promise<MessagePage> {
  return fetchPage(messagesOf(conversationId).lt('created_at', before), limit);
}

export async function saveUserMessage(
  conversationId: string,
  message: Message,
  prevMessageId?: string,
): Promise<void> {
  const row = {
    id: message.id,
    conversation_id: conversationId,
    user_id: await getUserId(),
    role: 'user',
    content: message.content,
    attachments: message.attachments?.length ? message.attachments.map(toAttachmentRow) : null,
    metadata: message.metadata ?? null,
    status: 'queued',
    prev_message_id: prevMessageId ?? null,
  };
  await withRetry(() => run(messages().upsert(row, { onConflict: 'id' })));
}

/** The backend may store the row a little after the run has ended, so a miss is tried again. */
async function updateAwaitedRow(operation: string, id: string, patch: Fields, returned: string) {
  try {
    for (let retry = 1; ; retry++) {
      const rows = await run<Fields[]>(messages().update(patch).eq('id', id).select(returned));
      if (rows.length > 0) return;
      if (retry > MISSING_ROW_RETRIES) break;
      const wait = 1000 * retry;
      console.warn(
        `[dal] ${operation}: 0 rows matched, retrying in ${wait}ms (${retry}/${MISSING_ROW_RETRIES})`,
      );
      await sleep(wait);
    }
    console.error(
      `[dal] ${operation}: 0 rows matched after ${MISSING_ROW_RETRIES} retries, giving up`,
    );
  } catch (error) {
    console.error(`[dal] ${operation} failed:`, errorMessage(error), asFields(error).code);
  }
}

export function updateMessageMetadata(id: string, metadata: Fields): Promise<void> {
  return updateAwaitedRow('updateMessageMetadata', id, { metadata }, 'id, metadata');
}

export function updateMessageToolCalls(id: string, toolCalls: ToolCall[]): Promise<void> {
  return updateAwaitedRow('updateMessageToolCalls', id, { tool_calls: toolCalls }, 'id');
}

export async function markMessageDone(id: string): Promise<void> {
  await withRetry(() => run(messages().update({ status: 'done' }).eq('id', id)));
}

/** Deletes those of the messages that no agent has taken yet. */
export async function dismissPendingMessages(ids: string[]): Promise<void> {
  if (ids.length === 0) return;
  await run(messages().delete().in('id', ids).eq('status', 'queued')).catch((error: unknown) =>
    console.error('[dal] Failed to dismiss pending messages:', errorMessage(error)),
  );
}

export async function setMessageLiked(id: string, liked: boolean | null): Promise<void> {
  await run(messages().update({ liked }).eq('id', id));
}

export interface QueuedRemoteMessage {
  conversationId: string;
  conversationTitle: string;
  message: Message;
  clientContext: string | null;
}

export async function fetchQueuedRemoteMessages(): Promise<QueuedRemoteMessage[]> {
  const query = messages()
    .select('*, conversations!inner(title)')
    .eq('user_id', await getUserId())
    .eq('role', 'user')
    .eq('status', 'queued')
    .order('created_at', { ascending: true })
    .limit(MAX_QUEUED_REMOTE);
  const rows = await run<Fields[]>(query).catch(() => []);
  return rows.map((row) => ({
    conversationId: asText(row.conversation_id),
    conversationTitle: asText(asFields(row.conversations).title),
    message: toMessage(row),
    clientContext: asText(asFields(row.metadata).clientContext) || null,
  }));
}

export interface MessageFeedback {
  conversationId: string;
  assistantMessageId: string;
  feedbackText: string;
  userMessageId?: string;
  assistantContent?: string;
  userContent?: string;
  model?: string;
  toolsUsed?: string[];
  metadata?: Fields;
}

export async function submitMessageFeedback(feedback: MessageFeedback): Promise<void> {
  const row = {
    user_id: await getUserId(),
    conversation_id: feedback.conversationId,
    assistant_message_id: feedback.assistantMessageId,
    user_message_id: feedback.userMessageId ?? null,
    feedback_text: feedback.feedbackText,
    assistant_content: feedback.assistantContent ?? null,
    user_content: feedback.userContent ?? null,
    model: feedback.model ?? null,
    tools_used: feedback.toolsUsed ?? null,
    metadata: feedback.metadata ?? null,
  };
  await run(table('message_feedback').insert(row));
  await setMessageLiked(feedback.assistantMessageId, false);
}
