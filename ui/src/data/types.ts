/** The hosted service's records as the interface holds them. Times are milliseconds. */

import type { Fields } from '@/lib/values';

export interface ToolCall {
  id: string;
  name: string;
  /** The model's input, of any shape. */
  params: unknown;
  status: 'running' | 'completed' | 'error';
  startedAt?: number;
  result?: string;
  durationMs?: number;
}

export interface Attachment {
  id: string;
  filename: string;
  mimeType: string;
  sizeBytes: number;
  storagePath: string;
  width?: number;
  height?: number;
}

export interface Message {
  id: string;
  sessionId: string;
  role: 'user' | 'assistant';
  content: string;
  status: 'queued' | 'processing' | 'done' | 'error';
  createdAt: number;
  toolCalls?: ToolCall[];
  attachments?: Attachment[];
  /** Other clients write this too, so it is read leniently. */
  metadata?: Fields;
  liked?: boolean | null;
  prevMessageId?: string;
  model?: string | null;
  inputTokens?: number | null;
  outputTokens?: number | null;
}

/** A task: one chat, with the folder on disk that it works in. */
export interface Conversation {
  id: string;
  projectId: string | null;
  workspacePath: string | null;
  title: string;
  createdAt: number;
  updatedAt: number;
  messageCount: number;
  readOnly?: boolean;
  isFavorite?: boolean;
  isArchived?: boolean;
  model?: string | null;
  provider?: string | null;
  lastMessagePreview?: string | null;
  lastMessageAt?: string | null;
  deviceId?: string | null;
  agentLockId?: string | null;
  agentLockedAt?: string | null;
  agentLockedBy?: string | null;
  agentHeartbeatAt?: string | null;
}

export type FolderColor =
  'red' | 'orange' | 'yellow' | 'green' | 'blue' | 'purple' | 'teal' | 'gray';

export interface Folder {
  id: string;
  name: string;
  description: string | null;
  folderPath: string | null;
  settings: Fields;
  createdAt: number;
  lastAccessedAt: number;
  updatedAt: number;
  parentId: string | null;
  color: FolderColor;
  isFavorite: boolean;
}

export interface WorkflowStep {
  prompt: string;
  order: number;
}

export interface WorkflowVariable {
  name: string;
  label: string;
  defaultValue: string;
}

export interface Workflow {
  id: string;
  name: string;
  description: string | null;
  steps: WorkflowStep[];
  variables: WorkflowVariable[];
  projectId: string | null;
  isFavorite: boolean;
  runCount: number;
  lastRunAt: string | null;
  createdAt: number;
  updatedAt: number;
}

export interface Profile {
  displayName: string | null;
  avatarUrl: string | null;
}
