/** The core's commands, typed. Each rejects with the core's error text. */

import { host, invoke } from './bridge';

export interface AttachmentDescriptor {
  id: string;
  filename: string;
  mime_type: string;
  size_bytes: number;
  local_path: string;
}

export type ChatRequest = {
  sessionId: string;
  message: string;
  conversationId: string;
  userMessageId: string;
  workspace: string;
  attachments: AttachmentDescriptor[];
  projectId: string | null;
  debug: boolean;
  history: { role: string; content: string }[];
  readOnly: boolean;
};

export interface FileHistoryEntry {
  backup_path: string;
  original_path: string;
  workspace: string;
  filename: string;
  reason: string;
  timestamp: string;
  size_bytes: number;
}

export interface AuditEntry {
  turn: number;
  timestamp: string;
  model: string;
  summary: string | null;
  merged_summary?: string | null;
  files_read: { path: string }[];
  files_modified: { path: string; tool: string; operations: string[] }[];
  files_created: { path: string }[];
  files_deleted: { path: string }[];
  web_searches: { query: string; result_count: number }[];
  web_fetches: { url: string }[];
  shell_commands: { command: string }[];
  calculations: { expression: string; result: string }[];
  browser_actions: { action: string; url: string | null }[];
  subagents: { task: string; model: string }[];
  errors: { tool: string; error: string }[];
}

export const chatSend = (request: ChatRequest) => invoke<null>('chat_send', request);
export const chatStop = (sessionId: string) => invoke<null>('chat_stop', { sessionId });
export const chatInterject = (sessionId: string, message: string, userMessageId: string) =>
  invoke<null>('chat_interject', { sessionId, message, userMessageId });
export const setAuthToken = (jwt: string) => invoke<null>('set_auth_token', { jwt });
export const initSearchIndex = (workspace: string) =>
  invoke<null>('init_search_index', { workspace });
export const selectFolder = () => invoke<string | null>('select_folder');
export const saveFileDialog = (defaultName: string) =>
  invoke<string | null>('save_file_dialog', { defaultName });
export const openFile = (path: string) => invoke<null>('open_file', { path });
export const showInFinder = (path: string) => invoke<null>('show_in_finder', { path });
export const ensureDir = (path: string) => invoke<null>('ensure_dir', { path });
export const writeLogLine = (line: string) => invoke<null>('write_log_line', { line });
export const listFileHistory = () => invoke<FileHistoryEntry[]>('list_file_history');
/** What the history's copies take on the disk, and the bound of its settings. */
export interface FileHistoryUsage {
  usedBytes: number;
  limitBytes: number;
}
export const fileHistoryUsage = () => invoke<FileHistoryUsage>('file_history_usage');
export const readAuditTrail = (conversationId: string, workspace: string) =>
  invoke<AuditEntry[]>('read_audit_trail', { conversationId, workspace });
export const readMemoryFiles = (workspace: string) =>
  invoke<{ user_content: string | null; project_content: string | null }>('read_memory_files', {
    workspace,
  });

/** A check that fails counts as a folder that is missing. */
export const folderExists = (path: string) =>
  invoke<boolean>('check_path_exists', { path }).catch(() => false);

export async function readFileBytes(path: string): Promise<Uint8Array<ArrayBuffer>> {
  return new Uint8Array(await invoke<number[]>('read_file_bytes', { path }));
}

/** A file's bytes, or for a large file the address that a worker reads them from with `fetchBytes`. */
export async function readFileBytesAway(
  path: string,
): Promise<{ address: string } | { bytes: Uint8Array<ArrayBuffer> }> {
  const answer = await host().invokeFetchable('read_file_bytes', { path });
  return 'address' in answer ? answer : { bytes: new Uint8Array(answer.value as number[]) };
}

const [OPEN, COMMA, CLOSE, ZERO, NINE] = [0x5b, 0x2c, 0x5d, 0x30, 0x39];

/** The bytes first made room for; the room doubles as they come. */
const FIRST_ROOM = 64 * 1024;

/**
 * The bytes of a large `read_file_bytes` answer. The core gives them as they are when asked; one
 * that gives a JSON list of numbers has it read without building the list, as it comes and never
 * held whole, since it takes about four times the file's size. An answer cut short is refused.
 */
export async function fetchBytes(address: string): Promise<Uint8Array<ArrayBuffer>> {
  const response = await fetch(`${address}?bytes`);
  if (response.headers.get('content-type') !== 'application/octet-stream') {
    return listedBytes(response);
  }
  const bytes = new Uint8Array(await response.arrayBuffer());
  const length = response.headers.get('content-length');
  if (length !== null && Number(length) !== bytes.length) throw new Error(UNREADABLE);
  return bytes;
}

const UNREADABLE = 'The file could not be read.';

async function listedBytes(response: Response): Promise<Uint8Array<ArrayBuffer>> {
  const failed = () => new Error(UNREADABLE);
  const reader = response.body?.getReader();
  let bytes = new Uint8Array(FIRST_ROOM);
  let count = 0;
  let value = -1;
  let isOpen = false;
  let isEnded = false;
  for (let read = await reader?.read(); read && !read.done; read = await reader?.read()) {
    const text = read.value;
    for (let at = 0; at < text.length; at++) {
      const character = text[at] ?? 0;
      if (!isOpen) {
        if (character !== OPEN) throw failed();
        isOpen = true;
        continue;
      }
      if (character >= ZERO && character <= NINE) {
        value = (value < 0 ? 0 : value * 10) + character - ZERO;
        continue;
      }
      const isEnd = character === CLOSE;
      if (value >= 0 && value <= 255 && (isEnd || character === COMMA)) {
        if (count === bytes.length) {
          const grown = new Uint8Array(bytes.length * 2);
          grown.set(bytes);
          bytes = grown;
        }
        bytes[count++] = value;
      } else if (!(isEnd && count === 0 && value < 0)) throw failed();
      if (isEnd) {
        isEnded = true;
        break;
      }
      value = -1;
    }
    if (isEnded) {
      await reader?.cancel();
      break;
    }
  }
  if (!isEnded) throw failed();
  return bytes.slice(0, count);
}

export const writeFileBytes = (path: string, data: Uint8Array) =>
  invoke<null>('write_file_bytes', { path, data });

/** Yields the path of the copy. */
export const copyFileToWorkspace = (
  workspaceDir: string,
  fileId: string,
  filename: string,
  data: Uint8Array,
) => invoke<string>('copy_file_to_workspace', { workspaceDir, fileId, filename, data });

export async function restoreBackup(entry: FileHistoryEntry): Promise<void> {
  await writeFileBytes(entry.original_path, await readFileBytes(entry.backup_path));
}

export const powerHold = () => invoke<null>('power_hold');
export const powerRelease = () => invoke<null>('power_release');
export const setFileHistoryConfig = (enabled: boolean, maxVersions: number, maxStorageMb: number) =>
  invoke<null>('set_file_history_config', { enabled, maxVersions, maxStorageMb });
export const setAuditConfig = (enabled: boolean, geminiSummary: boolean) =>
  invoke<null>('set_audit_config', { enabled, geminiSummary });
