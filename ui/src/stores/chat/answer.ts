/** What a run that has ended leaves behind, worked out from its stream state. */

import {
  fetchAllMessages,
  type ToolCall,
  updateMessageMetadata,
  updateMessageToolCalls,
} from '@/data';
import { asFields, asList, asNumber, asText, type Fields, parseJson } from '@/lib/values';
import type { StreamState } from './state';

const RECOVERED_NOTES = '\n\n--- Partial results recovered ---\n';
const UNKNOWN_FAILURE = 'Something went wrong. Please try again.';
const FAILURES: [RegExp, string][] = [
  [
    /^safety:per_tool_errors/,
    'A tool kept failing. Try rephrasing or breaking into smaller steps.',
  ],
  [/^safety:cross_tool_errors/, 'Too many tool errors. Try a simpler request.'],
  [/^safety:loop_detected/, 'The agent entered a loop. Try a different approach.'],
  [/timed out/, 'The agent timed out. Try smaller steps.'],
  [/[tT]oken budget/, 'Token budget exceeded. Try a more focused request.'],
  [/Tool call limit/, 'Tool call limit reached. Break task into pieces.'],
];

type FileEntry = { fileName: string; fileSize: number; mimeType: string } & (
  { localOnly: true; filePath: string } | { localOnly: false; storagePath: string; bucket: string }
);

/**
 * The local services' own words for what the user must change, shown as they stand: in a refusal
 * of the call, or in an error that ended the answer's stream.
 */
const TOLD = /^(?:API error \(\d{3} [^)]*\)|stream_error:[^:\n]*): (The model's server [^\n]+)$/;

/** The notes that the core recovered exist nowhere else, so they are always kept. */
export function failureText(streamed: string, error: string): string {
  const notesAt = error.includes(RECOVERED_NOTES) ? error.indexOf(RECOVERED_NOTES) : error.length;
  const cause = error.slice(0, notesAt);
  const told = TOLD.exec(cause)?.[1];
  if (told) return (streamed ? `${streamed}\n\n` : '') + told + error.slice(notesAt);
  const explanation = FAILURES.find(([rule]) => rule.test(cause))?.[1] ?? UNKNOWN_FAILURE;
  return (streamed || explanation) + error.slice(notesAt);
}

function fileEntriesOf({ name, status, result }: ToolCall): FileEntry[] {
  if (status !== 'completed' || !result) return [];
  const file = asFields(parseJson(result));
  const mimeType = asText(file.mimeType) || 'application/octet-stream';
  if (file.status === 'file_written' || (file.status === 'file_card' && name === 'show_file')) {
    return [
      {
        fileName: asText(file.filename),
        fileSize: asNumber(file.sizeBytes) ?? 0,
        mimeType,
        filePath: asText(file.filePath),
        localOnly: true,
      },
    ];
  }
  if (file.status === 'file_sent' && (name === 'show_file' || name === 'send_file_to_chat')) {
    return [
      {
        fileName: asText(file.fileName),
        fileSize: asNumber(file.fileSize) ?? 0,
        mimeType,
        storagePath: asText(file.storagePath),
        bucket: asText(file.bucket) || 'files',
        localOnly: false,
      },
    ];
  }
  return [];
}

export function answerMetadata(stream: StreamState): Fields | undefined {
  const { usageMeta, thinkingContent, subagentRuns, imageBlocks } = stream;
  const files = stream.toolCalls.flatMap(fileEntriesOf);
  const metadata: Fields = Object.fromEntries(
    Object.entries({ thinkingContent, subagentRuns, imageBlocks, files }).filter(
      ([, value]) => value.length > 0,
    ),
  );
  if (usageMeta) {
    const { model, inputTokens, outputTokens } = usageMeta;
    metadata.usageMeta = { provider: 'google', model, inputTokens, outputTokens };
  }
  return Object.keys(metadata).length > 0 ? metadata : undefined;
}

/** Undefined when the stored calls already hold everything. */
function mergeToolCalls(stored: ToolCall[], ours: ToolCall[]): ToolCall[] | undefined {
  const completed = stored.map((call) => {
    const own = call.result ? undefined : ours.find(({ id }) => id === call.id);
    return own ? { ...call, ...own } : call;
  });
  const merged = [...completed, ...ours.filter((call) => !stored.some(({ id }) => id === call.id))];
  return merged.some((call, index) => call !== stored[index]) ? merged : undefined;
}

/** Tools run on this computer, so the backend's copy of the answer lacks their results. */
export async function completeStoredAnswer(
  sessionId: string,
  storedId: string,
  toolCalls: ToolCall[],
): Promise<void> {
  if (!toolCalls.some((call) => call.result)) return;
  const stored = (await fetchAllMessages(sessionId)).find(({ id }) => id === storedId);

  const merged = mergeToolCalls(stored?.toolCalls ?? [], toolCalls);
  if (merged) await updateMessageToolCalls(storedId, merged);

  const placeOf = (file: unknown) => asFields(file).filePath ?? asFields(file).storagePath;
  const known = asList(stored?.metadata?.files);
  const added = toolCalls
    .flatMap(fileEntriesOf)
    .filter((file) => !known.some((other) => placeOf(other) === placeOf(file)));
  if (added.length > 0)
    await updateMessageMetadata(storedId, { ...stored?.metadata, files: [...known, ...added] });
}
