/** Reads cards out of tool results, which may have any shape. */

import type { Message, ToolCall } from '@/data';
import { extension, fileName } from '@/lib/paths';
import {
  asFields,
  asList,
  asNumber,
  asText,
  displayText,
  type Fields,
  isFields,
  parseJson,
  uniqueBy,
} from '@/lib/values';

const WRITTEN_PREFIX = 'File written: ';
const UNKNOWN_TYPE = 'application/octet-stream';
const MIME_TYPES = new Map(
  Object.entries({
    txt: 'text/plain',
    md: 'text/markdown',
    json: 'application/json',
    csv: 'text/csv',
    html: 'text/html',
    css: 'text/css',
    js: 'text/javascript',
    ts: 'text/typescript',
    tsx: 'text/typescript',
    py: 'text/x-python',
    rs: 'text/x-rust',
    pdf: 'application/pdf',
    png: 'image/png',
    jpg: 'image/jpeg',
    jpeg: 'image/jpeg',
    xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
    docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  }),
);

export interface FileInfo {
  filePath: string;
  filename: string;
  sizeBytes: number;
  mimeType: string;
}

export interface Preview {
  html: string;
  title: string;
  height?: number;
}

export interface PlanItem {
  id: string;
  content: string;
  status: string;
  activeForm: string;
  result: string;
  error: string;
  durationMs?: number;
}

export interface Plan {
  items: PlanItem[];
  completed: number;
  total: number;
  failed: number;
}

export interface Cards {
  files: FileInfo[];
  previews: Preview[];
  plan?: Plan;
}

const resultOf = (call: ToolCall): Fields => asFields(parseJson(call.result ?? ''));
const isScript = (file: FileInfo) => file.filePath.endsWith('.py');

function fileInfo(
  path: unknown,
  name: unknown,
  size: unknown,
  type: unknown,
): FileInfo | undefined {
  const [filePath, filename] = [asText(path), asText(name)];
  if (!filePath || !filename) return undefined;
  return {
    filePath,
    filename,
    sizeBytes: asNumber(size) ?? 0,
    mimeType: asText(type) || UNKNOWN_TYPE,
  };
}

function fileOf(call: ToolCall): FileInfo | undefined {
  const isWrite = call.name === 'file_write';
  if (call.status !== 'completed' || !(isWrite || call.name === 'show_file')) return undefined;
  if (isWrite && call.result?.startsWith(WRITTEN_PREFIX)) {
    const path = call.result.slice(WRITTEN_PREFIX.length).trim();
    return fileInfo(path, fileName(path), 0, MIME_TYPES.get(extension(path)));
  }
  const file = resultOf(call);
  if (file.status !== (isWrite ? 'file_written' : 'file_card')) return undefined;
  return fileInfo(file.filePath, file.filename, file.sizeBytes, file.mimeType);
}

function previewOf(call: ToolCall): Preview | undefined {
  if (call.name !== 'render_html' || call.status !== 'completed') return undefined;
  const { status, html, title, height } = resultOf(call);
  if (status !== 'html_rendered' || !asText(html)) return undefined;
  return { html: asText(html), title: asText(title), height: asNumber(height) };
}

function toPlanItem(item: Fields): PlanItem {
  return {
    id: displayText(item.id),
    content: displayText(item.content),
    status: asText(item.status),
    activeForm: displayText(item.activeForm),
    result: displayText(item.result),
    error: displayText(item.error),
    durationMs: asNumber(item.durationMs),
  };
}

function planOf(call: ToolCall | undefined): Plan | undefined {
  if (call?.name !== 'todo_update') return undefined;
  const { todos, progress } = resultOf(call);
  if (!Array.isArray(todos) || !isFields(progress)) return undefined;
  return {
    items: todos.filter(isFields).map(toPlanItem),
    completed: asNumber(progress.completed) ?? 0,
    total: asNumber(progress.total) ?? 0,
    failed: asNumber(progress.failed) ?? 0,
  };
}

/** While the run is live, every file shows: repeats and scripts too. */
export function liveCards(calls: ToolCall[]): Cards {
  return {
    files: calls.flatMap((call) => fileOf(call) ?? []),
    previews: calls.flatMap((call) => previewOf(call) ?? []),
    plan: planOf(
      calls.findLast(({ name, status }) => name === 'todo_update' && status === 'completed'),
    ),
  };
}

function listedFiles(message: Message): FileInfo[] {
  return asList(message.metadata?.files)
    .map(asFields)
    .flatMap(
      (file) =>
        fileInfo(
          file.filePath,
          asText(file.fileName) || fileName(asText(file.filePath)),
          file.fileSize,
          file.mimeType,
        ) ?? [],
    );
}

/** One card for each file, the last plan, and the calls that made no card as `actions`. */
export function finishedCards(message: Message): Cards & { actions: ToolCall[] } {
  const calls = message.toolCalls ?? [];
  const shownPaths = new Set(
    calls.filter(({ name }) => name === 'show_file').map((call) => fileOf(call)?.filePath),
  );
  const cards: Cards & { actions: ToolCall[] } = { files: [], previews: [], actions: [] };
  const deservesCard = (call: ToolCall, file: FileInfo) =>
    !isScript(file) &&
    !cards.files.some(({ filePath }) => filePath === file.filePath) &&
    (call.name === 'show_file' || !shownPaths.has(file.filePath));

  for (const call of calls) {
    const [file, preview, plan] = [fileOf(call), previewOf(call), planOf(call)];
    if (file && deservesCard(call, file)) cards.files.push(file);
    else if (preview) cards.previews.push(preview);
    else if (plan) cards.plan = plan;
    else cards.actions.push(call);
  }
  const listed = listedFiles(message).filter((file) => !isScript(file));
  return { ...cards, files: uniqueBy([...cards.files, ...listed], (file) => file.filePath) };
}
