/** The payloads of the core's events. */

export type AgentEvent = { session_id: string } & (
  | { type: 'text_delta' | 'thinking_delta'; text: string }
  | { type: 'tool_use_start'; id: string; name: string; input: unknown }
  | { type: 'tool_result'; id: string; output: string; is_error: boolean }
  | {
      type: 'usage';
      model: string;
      input_tokens: number;
      output_tokens: number;
      cache_read_tokens: number;
      cache_creation_tokens: number;
    }
  | { type: 'done'; assistant_message_id: string | null }
  | { type: 'error'; error: string }
  | { type: 'image_delta'; mime_type: string; data: string }
  | { type: 'subagent_started'; run_id: string; task: string; label: string | null }
  | { type: 'subagent_text_delta'; run_id: string; text: string }
  | { type: 'subagent_done'; run_id: string; result_text: string }
  | { type: 'subagent_error'; run_id: string; error: string }
  | { type: 'interjection_received'; message_id: string }
  | { type: 'todo_progress'; completed: number; total: number; current_step: string }
  | { type: 'credits_exhausted'; completed_steps: number; total_steps: number }
);

export type SearchIndexStatus = { workspace: string } & (
  | { status: 'indexing'; indexed: number; total: number }
  | { status: 'optimizing'; profiled: number; total: number }
  | { status: 'ready'; indexed_count: number }
  | { status: 'error'; error: string }
);

export interface BrowserEvent {
  type: 'open' | 'closed' | 'navigated';
  url?: string | null;
}
