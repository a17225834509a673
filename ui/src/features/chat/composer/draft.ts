/** What is typed and attached in each pane. It outlasts a visit to another screen. */

import { create } from 'zustand';
import { formatSize } from '@/lib/format';
import { fileName } from '@/lib/paths';
import { resetOnSignOut } from '@/lib/userScope';
import type { PendingAttachment } from '@/stores/chat';
import { IMAGE_TYPES } from '../message/Attachments';

const MAX_FILES = 5;
const MAX_FILE_BYTES = 50 * 1024 * 1024;

export interface DraftAttachment extends PendingAttachment {
  /** The object address of an image. */
  preview?: string;
}

interface Draft {
  text: string;
  attachments: DraftAttachment[];
  error?: string;
}

const EMPTY: Draft = { text: '', attachments: [] };
const useDrafts = create<Record<string, Draft>>(() => ({}));
resetOnSignOut(() => Object.keys(useDrafts.getState()).forEach(clearDraft));

const draftOf = (pane: string) => useDrafts.getState()[pane] ?? EMPTY;

/** Any change clears the error, unless it brings one. */
function change(pane: string, patch: Partial<Draft>): void {
  useDrafts.setState({ [pane]: { ...draftOf(pane), error: undefined, ...patch } });
}

function release({ preview }: DraftAttachment): void {
  if (preview) URL.revokeObjectURL(preview);
}

function refusalOf(files: File[]): string | undefined {
  if (files.length > MAX_FILES) return `Maximum ${MAX_FILES} files per message`;
  const large = files.find(({ size }) => size > MAX_FILE_BYTES);
  return large && `${large.name} exceeds the 50 MB limit (${formatSize(large.size)})`;
}

export function useDraft(pane: string): Draft {
  return useDrafts((drafts) => drafts[pane] ?? EMPTY);
}

export function setDraftText(pane: string, text: string): void {
  change(pane, { text });
}

/** Adds all of the files, or none and an error. */
export function addFiles(pane: string, files: File[]): void {
  const { attachments } = draftOf(pane);
  const error = refusalOf([...attachments.map(({ file }) => file), ...files]);
  if (error) return change(pane, { error });
  const added = files.map((file) => ({
    id: crypto.randomUUID(),
    file,
    preview: IMAGE_TYPES.includes(file.type) ? URL.createObjectURL(file) : undefined,
  }));
  change(pane, { attachments: [...attachments, ...added] });
}

export function removeAttachment(pane: string, attachment: DraftAttachment): void {
  release(attachment);
  change(pane, { attachments: draftOf(pane).attachments.filter((other) => other !== attachment) });
}

export function clearDraft(pane: string): void {
  draftOf(pane).attachments.forEach(release);
  change(pane, EMPTY);
}

export function composeMessage(
  typed: string,
  quote: { text: string; filePath: string } | null,
): string {
  if (!quote) return typed.trim();
  return [`[From ${fileName(quote.filePath)}]:`, '```', quote.text, '```', '', typed.trim()].join(
    '\n',
  );
}
