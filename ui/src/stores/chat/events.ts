/** Turns the core's events into chat state. */

import type { ToolCall } from '@/data';
import { listen } from '@/platform/bridge';
import type { AgentEvent, BrowserEvent } from '@/platform/events';
import { finalizeStream, setStreamError } from './ending';
import { bumpFileViewerVersion, closeBrowser, openBrowser } from './panes';
import { confirmInterjection } from './runs';
import { getState, patchStream, type StreamState, type SubagentRun } from './state';

const FILE_CHANGING_TOOLS = ['file_write', 'show_file'];

/** Deltas wait here, by task, so that the screen is drawn once a frame however fast they come. */
const buffered = new Map<string, { text: string; thinking: string }>();
let pendingFrame: number | undefined;

/** The texts of two model calls are two paragraphs, as they are once stored and read back. */
function withText({ content, isTextInterrupted }: StreamState, text: string) {
  const gap = isTextInterrupted && content && !text.startsWith('\n') ? '\n\n' : '';
  return { content: content + gap + text, isTextInterrupted: false };
}

function flushDeltas(): void {
  if (pendingFrame !== undefined) cancelAnimationFrame(pendingFrame);
  pendingFrame = undefined;
  for (const [sessionId, { text, thinking }] of buffered) {
    patchStream(sessionId, (stream) => ({
      ...(text && withText(stream, text)),
      thinkingContent: stream.thinkingContent + thinking,
    }));
  }
  buffered.clear();
}

function bufferDelta(sessionId: string, kind: 'text' | 'thinking', delta: string): void {
  const buffer = buffered.get(sessionId) ?? { text: '', thinking: '' };
  buffer[kind] += delta;
  buffered.set(sessionId, buffer);
  pendingFrame ??= requestAnimationFrame(flushDeltas);
}

function withResult(call: ToolCall, result: string, isError: boolean): ToolCall {
  const now = Date.now();
  return {
    ...call,
    result,
    status: isError ? 'error' : 'completed',
    durationMs: now - (call.startedAt ?? now),
  };
}

function withSubagent(
  stream: StreamState,
  runId: string,
  patch: (run: SubagentRun) => Partial<SubagentRun>,
) {
  return {
    subagentRuns: stream.subagentRuns.map((run) =>
      run.runId === runId ? { ...run, ...patch(run) } : run,
    ),
  };
}

function withEndedSubagent(stream: StreamState, runId: string, outcome: Partial<SubagentRun>) {
  const endedAt = Date.now();
  return withSubagent(stream, runId, (run) => ({
    ...outcome,
    endedAt,
    durationMs: endedAt - run.startedAt,
  }));
}

function streamChange(stream: StreamState, event: AgentEvent): Partial<StreamState> {
  switch (event.type) {
    case 'tool_use_start': {
      const call: ToolCall = {
        id: event.id,
        name: event.name,
        params: event.input,
        status: 'running',
        startedAt: Date.now(),
      };
      return { toolCalls: [...stream.toolCalls, call], isTextInterrupted: true };
    }
    case 'tool_result':
      return {
        toolCalls: stream.toolCalls.map((call) =>
          call.id === event.id ? withResult(call, event.output, event.is_error) : call,
        ),
      };
    case 'usage':
      return {
        usageMeta: {
          model: event.model,
          inputTokens: event.input_tokens,
          outputTokens: event.output_tokens,
          cacheReadTokens: event.cache_read_tokens,
          cacheCreationTokens: event.cache_creation_tokens,
        },
      };
    case 'image_delta':
      return {
        imageBlocks: [
          ...stream.imageBlocks,
          { id: `img-${Date.now()}`, mimeType: event.mime_type, data: event.data },
        ],
      };
    case 'subagent_started': {
      const run: SubagentRun = {
        runId: event.run_id,
        parentSessionId: event.session_id,
        task: event.task,
        label: event.label ?? undefined,
        status: 'running',
        startedAt: Date.now(),
      };
      return { subagentRuns: [...stream.subagentRuns, run] };
    }
    case 'subagent_text_delta':
      return withSubagent(stream, event.run_id, () => ({ streamContent: event.text }));
    case 'subagent_done':
      return withEndedSubagent(stream, event.run_id, {
        status: 'completed',
        resultText: event.result_text,
      });
    case 'subagent_error':
      return withEndedSubagent(stream, event.run_id, { status: 'failed', error: event.error });
    case 'todo_progress':
      return {
        todoProgress: {
          completed: event.completed,
          total: event.total,
          currentStep: event.current_step,
        },
      };
    default:
      return {};
  }
}

function changesViewedFile(event: AgentEvent): boolean {
  const { fileViewerPane, streaming } = getState();
  if (event.type !== 'tool_result' || event.is_error || !fileViewerPane) return false;
  const call = streaming[event.session_id]?.toolCalls.find(({ id }) => id === event.id);
  return (
    FILE_CHANGING_TOOLS.includes(call?.name ?? '') && event.output.includes(fileViewerPane.filePath)
  );
}

function handleAgentEvent(event: AgentEvent): void {
  const sessionId = event.session_id;
  switch (event.type) {
    case 'text_delta':
      return bufferDelta(sessionId, 'text', event.text);
    case 'thinking_delta':
      return bufferDelta(sessionId, 'thinking', event.text);
    case 'interjection_received':
      return confirmInterjection(sessionId, event.message_id);
    case 'done':
      flushDeltas();
      return finalizeStream(sessionId, event.assistant_message_id ?? undefined);
    case 'error':
      flushDeltas();
      return setStreamError(sessionId, event.error);
    default:
      if (event.type === 'tool_use_start') flushDeltas();
      patchStream(sessionId, (stream) => streamChange(stream, event));
      if (changesViewedFile(event)) bumpFileViewerVersion();
  }
}

function handleBrowserEvent({ type, url }: BrowserEvent): void {
  if (type === 'open' && url && url !== getState().browserPane?.url) openBrowser(url);
  if (type === 'closed') closeBrowser();
}

/** Follows the agent and its browser until the returned function is called. */
export function listenToAgent(): () => void {
  const stops = [
    listen('agent-event', handleAgentEvent),
    listen('browser-event', handleBrowserEvent),
    flushDeltas,
  ];
  return () => stops.forEach((stop) => stop());
}
