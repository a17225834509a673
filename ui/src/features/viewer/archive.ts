/**
 * The parts of a ZIP archive, read as text chunk by chunk as they are inflated, so that the start
 * of a large part can be used long before its end has been inflated.
 */

import JSZip from 'jszip';
import type { Bytes } from './parts';

export type Archive = JSZip;
export type Part = JSZip.JSZipObject;

/** Small parts are read whole up to this. */
const MAX_SMALL_PART_CHARS = 32 * 1024 * 1024;

/** What the user is told of an archive that cannot be read. */
const DAMAGED = 'The file is damaged, or it is not a workbook.';

/** The archive library's own messages name its internals and its web pages, which say nothing to a user. */
export async function openArchive(bytes: Bytes): Promise<Archive> {
  try {
    return await JSZip.loadAsync(bytes);
  } catch {
    throw new Error(DAMAGED);
  }
}

/** A part as a workbook's programs find it: in any letter case, with "\" for "/". */
export function partOf(archive: Archive, path: string): Part | null {
  const wanted = path.replace(/^\/+/, '').toLowerCase();
  return (
    Object.values(archive.files).find(
      (entry) => !entry.dir && entry.name.replaceAll('\\', '/').toLowerCase() === wanted,
    ) ?? null
  );
}

interface Chunks {
  on(event: 'data', listener: (chunk: string) => void): Chunks;
  on(event: 'end', listener: () => void): Chunks;
  on(event: 'error', listener: (error: Error) => void): Chunks;
  pause(): Chunks;
  resume(): Chunks;
}

/** How the archive library keeps an entry's bytes as they stand in the file. */
interface Stored {
  _data?: { compressedContent?: unknown; compression?: { magic?: string } };
}

const DEFLATED = '\x08\x00';

/**
 * The engine's inflater hands on its chunks without ever letting the worker take a message; so
 * it pauses now and then, for the page's asks for rows to be answered while the rest is read.
 */
const WORK_BETWEEN_MESSAGES_MS = 30;
const CHUNK_CHARS = 64 * 1024;
const PIECE_BYTES = 16 * 1024;

/**
 * Inflates a deflated part with the engine's own inflater, which is many times faster than the
 * archive library's, and gives its text chunk by chunk until `onChunk` answers false. Yields false
 * where that cannot be done, and the library must inflate it.
 */
async function inflateNatively(part: Part, onChunk: (chunk: string) => boolean): Promise<boolean> {
  const stored = (part as unknown as Stored)._data;
  const bytes = stored?.compressedContent;
  if (typeof DecompressionStream === 'undefined' || !(bytes instanceof Uint8Array)) return false;
  if (stored?.compression?.magic !== DEFLATED) return false;
  const reader = piecesOf(bytes)
    .pipeThrough(new DecompressionStream('deflate-raw'))
    .pipeThrough(new TextDecoderStream())
    .getReader();
  try {
    let yieldedAt = performance.now();
    for (let read = await reader.read(); !read.done; read = await reader.read()) {
      // A chunk may be all of the part.
      for (let at = 0; at < read.value.length; at += CHUNK_CHARS) {
        if (!onChunk(read.value.slice(at, at + CHUNK_CHARS))) {
          await reader.cancel();
          return true;
        }
        if (performance.now() - yieldedAt < WORK_BETWEEN_MESSAGES_MS) continue;
        await new Promise((resumed) => setTimeout(resumed));
        yieldedAt = performance.now();
      }
    }
  } catch {
    throw new Error(DAMAGED);
  }
  return true;
}

/** The inflater gives out as it takes in: given all at once, it would give all before the first row. */
function piecesOf(bytes: Uint8Array): ReadableStream<Uint8Array<ArrayBuffer>> {
  let at = 0;
  return new ReadableStream({
    pull(controller) {
      if (at >= bytes.length) return controller.close();
      controller.enqueue(bytes.slice(at, (at += PIECE_BYTES)));
    },
  });
}

/** Gives the part's text chunk by chunk, as it is inflated, until `onChunk` answers false. */
export async function forEachChunk(part: Part, onChunk: (chunk: string) => boolean): Promise<void> {
  if (await inflateNatively(part, onChunk)) return;
  const stream = (part as unknown as { internalStream(type: 'string'): Chunks }).internalStream(
    'string',
  );
  await new Promise<void>((resolve, reject) => {
    let isStopped = false;
    stream
      .on('data', (chunk) => {
        if (isStopped || onChunk(chunk)) return;
        isStopped = true;
        stream.pause();
        resolve();
      })
      .on('end', resolve)
      .on('error', () => reject(new Error(DAMAGED)))
      .resume();
  });
}

/** A small part's text; a larger one is passed over as unreadable. */
export async function readSmallPart(part: Part | null): Promise<string> {
  if (!part) return '';
  let text = '';
  await forEachChunk(part, (chunk) => {
    text += chunk;
    return text.length <= MAX_SMALL_PART_CHARS;
  });
  return text.length <= MAX_SMALL_PART_CHARS ? text : '';
}
