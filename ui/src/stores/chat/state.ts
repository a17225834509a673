import { create } from 'zustand';
import type { Conversation, Message, ToolCall } from '@/data';
import { ignore } from '@/lib/async';
import { resetOnSignOut } from '@/lib/userScope';
import { type AttachmentDescriptor, chatStop } from '@/platform/commands';

export interface SubagentRun {
  runId: string;
  parentSessionId: string;
  task: string;
  label?: string;
  status: 'running' | 'completed' | 'failed';
  startedAt: number;
  streamContent?: string;
  resultText?: string;
  error?: string;
  endedAt?: number;
  durationMs?: number;
}

export interface ImageBlock {
  id: string;
  mimeType: string;
  /** Base64. */
  data: string;
}

/** What a run has produced so far. */
export interface StreamState {
  isStreaming: boolean;
  /** The run has ended and its message is in the list; the state goes at the next frame. */
  finalized?: boolean;
  content: string;
  /** A tool was called after the last text, so the next text comes from another model call. */
  isTextInterrupted?: boolean;
  thinkingContent: string;
  toolCalls: ToolCall[];
  subagentRuns: SubagentRun[];
  imageBlocks: ImageBlock[];
  usageMeta?: {
    model: string;
    inputTokens: number;
    outputTokens: number;
    cacheReadTokens: number;
    cacheCreationTokens: number;
  };
  todoProgress?: { completed: number; total: number; currentStep: string };
}

/** The maps are keyed by task id, except where a comment says otherwise. */
export interface ChatState {
  sessions: Record<string, Conversation>;
  messages: Record<string, Message[]>;
  streaming: Record<string, StreamState>;
  /** The user stopped the run, so the queue waits. */
  stoppedSessions: Record<string, boolean>;
  /** The user message whose run is live. It keeps the status "queued" until the run ends. */
  activeMessageId: Record<string, string>;
  /** By message id: the copies of its attachments, finished or still being made. */
  queuedAttachments: Record<string, Promise<AttachmentDescriptor[]>>;
  /** The task of the focused pane; null shows the home screen. */
  activeSessionId: string | null;
  paneSessionIds: string[];
  /** Names each pane for as long as it is open, whichever task it shows. */
  paneKeys: string[];
  focusedPaneIndex: number;
  hasMoreMessages: Record<string, boolean>;
  /** The stored time of the oldest row fetched so far. */
  oldestFetched: Record<string, string>;
  isLoadingMessages: Record<string, boolean>;
  fileViewerPane: { filePath: string; mimeType: string } | null;
  fileViewerVersion: number;
  browserPane: { url: string } | null;
  viewerQuote: { text: string; filePath: string } | null;
}

export const useChatStore = create<ChatState>(() => ({
  sessions: {},
  messages: {},
  streaming: {},
  stoppedSessions: {},
  activeMessageId: {},
  queuedAttachments: {},
  activeSessionId: null,
  paneSessionIds: [],
  paneKeys: [],
  focusedPaneIndex: 0,
  hasMoreMessages: {},
  oldestFetched: {},
  isLoadingMessages: {},
  fileViewerPane: null,
  fileViewerVersion: 0,
  browserPane: null,
  viewerQuote: null,
}));

export const { getState, setState } = useChatStore;

resetOnSignOut(() => {
  for (const id of liveSessionIds()) chatStop(id).catch(ignore);
  setState(useChatStore.getInitialState());
});

/** A hidden window draws no frames, so a finalized state may linger; it is not live. */
export function isLive(sessionId: string, state = getState()): boolean {
  const stream = state.streaming[sessionId];
  return stream !== undefined && stream.isStreaming && !stream.finalized;
}

function liveSessionIds(): string[] {
  return Object.keys(getState().streaming).filter((id) => isLive(id));
}

export function isAnyStreaming(): boolean {
  return liveSessionIds().length > 0;
}

export function isQueued(message: Message): boolean {
  return message.role === 'user' && message.status === 'queued';
}

export function messagesOf(sessionId: string): Message[] {
  return getState().messages[sessionId] ?? [];
}

type MapField = {
  [F in keyof ChatState]: ChatState[F] extends Record<string, unknown> ? F : never;
}[keyof ChatState];

/** The map `field` with one entry replaced, ready to be spread into `setState`. */
export function entry<F extends MapField>(field: F, key: string, value: ChatState[F][string]) {
  return { [field]: { ...getState()[field], [key]: value } } as Partial<ChatState>;
}

export function patchSession(id: string, patch: Partial<Conversation>): void {
  const session = getState().sessions[id];
  if (session) setState(entry('sessions', id, { ...session, ...patch }));
}

export function patchMessage(sessionId: string, id: string, patch: Partial<Message>): void {
  const messages = getState().messages[sessionId];
  if (!messages) return;
  const patched = messages.map((message) =>
    message.id === id ? { ...message, ...patch } : message,
  );
  setState(entry('messages', sessionId, patched));
}

/** Does nothing for a task without a stream state. */
export function patchStream(
  sessionId: string,
  patch: (stream: StreamState) => Partial<StreamState>,
): void {
  const stream = getState().streaming[sessionId];
  if (stream) setState(entry('streaming', sessionId, { ...stream, ...patch(stream) }));
}
