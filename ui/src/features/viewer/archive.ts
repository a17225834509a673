/**
 * The parts of a ZIP archive, read as text chunk by chunk as they are inflated, so that the start
 * of a large part can be used long before its end has been inflated.
 */

import type JSZip from 'jszip';
import type { Bytes } from './parts';

export type Archive = JSZip;
export type Part = JSZip.JSZipObject;

/** Small parts are read whole up to this. */
const MAX_SMALL_PART_CHARS = 32 * 1024 * 1024;

/** What the user is told of an archive that cannot be read. */
const DAMAGED = 'The file is damaged, or it is not a workbook.';

let library: Promise<typeof JSZip> | null = null;

/**
 * Loads the archive library, once. It is loaded only where an archive is opened: a worker that goes
 * on with a sheet read before never opens one, and so never compiles the library. One that will
 * open one loads it while the file's bytes come.
 */
export function loadArchiveLibrary(): Promise<typeof JSZip> {
  library ??= import('jszip').then((loaded) => loaded.default);
  return library;
}

/** The archive library's own messages name its internals and its web pages, which say nothing to a user. */
export async function openArchive(bytes: Bytes): Promise<Archive> {
  const library = await loadArchiveLibrary();
  try {
    return await library.loadAsync(bytes);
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

/** How the archive library keeps an entry's bytes as they stand in the file. */
interface Stored {
  _data?: { compressedContent?: unknown; compression?: { magic?: string } };
}

/**
 * The engine's inflater hands on its chunks without ever letting the worker take a message; so
 * it pauses now and then, for the page's asks for rows to be answered while the rest is read.
 */
const WORK_BETWEEN_MESSAGES_MS = 30;
const CHUNK_BYTES = 64 * 1024;
const PIECE_BYTES = 16 * 1024;

const STORED = '\x00\x00';
const DEFLATED = '\x08\x00';

/**
 * A part's bytes as they stand in the archive, a view of the archive's own, and whether they are
 * deflated, so that the part can be read without the archive library; null where it is
 * compressed otherwise.
 */
export function rawBytesOf(part: Part): { bytes: Uint8Array; isDeflated: boolean } | null {
  const stored = (part as unknown as Stored)._data;
  const content = stored?.compressedContent;
  const magic = stored?.compression?.magic;
  if (!(content instanceof Uint8Array) || (magic !== STORED && magic !== DEFLATED)) return null;
  return { bytes: content, isDeflated: magic === DEFLATED };
}

/** The bytes of a part that is stored as it is, or inflated as it is read. */
function bytesOf(part: Part): ReadableStream<Uint8Array<ArrayBuffer>> | null {
  const stored = (part as unknown as Stored)._data;
  const content = stored?.compressedContent;
  if (!(content instanceof Uint8Array)) return null;
  // The library holds its parts as views of the archive's own bytes.
  const bytes = content as Uint8Array<ArrayBuffer>;
  const magic = stored?.compression?.magic;
  if (magic === STORED) return piecesOf(bytes);
  if (magic !== DEFLATED || typeof DecompressionStream === 'undefined') return null;
  return piecesOf(bytes).pipeThrough(new DecompressionStream('deflate-raw'));
}

/**
 * Invalid UTF-8 in a part's text is replaced where it enters, so that the bytes of two texts that
 * are read apart and shown together never make a character that neither held. Text all of ASCII,
 * as most of a workbook's is, passes as it is.
 */
/** U+FFFD in UTF-8. */
const REPLACEMENT_BYTES = 3;

export class ValidText {
  private decoder: TextDecoder | null = null;
  private readonly encoder = new TextEncoder();

  of(chunk: Uint8Array): Uint8Array {
    if (!this.decoder) {
      let at = 0;
      while (at < chunk.length && (chunk[at] ?? 0) < 0x80) at++;
      if (at === chunk.length) return chunk;
      this.decoder = new TextDecoder();
    }
    return this.encoder.encode(this.decoder.decode(chunk, { stream: true }));
  }

  /**
   * Goes on from valid text that was passed on as it stood and ended with `begun`, the first bytes
   * of a character: what follows is made valid with them, and they are not given again.
   */
  after(begun: Uint8Array, chunk: Uint8Array): Uint8Array {
    this.decoder = new TextDecoder();
    this.decoder.decode(begun, { stream: true });
    const made = this.encoder.encode(this.decoder.decode(chunk, { stream: true }));
    // The character came whole, and its first bytes are given already; or it did not, and the
    // bytes given already are shown as one that is no UTF-8, where the decoder would add another.
    const isWhole = begun.every((code, at) => made[at] === code);
    return made.subarray(isWhole ? begun.length : REPLACEMENT_BYTES);
  }

  end(): Uint8Array {
    return this.decoder ? this.encoder.encode(this.decoder.decode()) : new Uint8Array();
  }
}

function isAscii(bytes: Uint8Array): boolean {
  for (let at = 0; at < bytes.length; at++) if ((bytes[at] ?? 0) >= 0x80) return false;
  return true;
}

function joined(first: Uint8Array, second: Uint8Array): Uint8Array {
  const both = new Uint8Array(first.length + second.length);
  both.set(first);
  both.set(second, first.length);
  return both;
}

/** How many bytes of a character that valid UTF-8 holds only the start of it ends with. */
function begunBytes(bytes: Uint8Array): number {
  for (let back = 1; back <= 4 && back <= bytes.length; back++) {
    const code = bytes[bytes.length - back] ?? 0;
    if (code < 0x80) return 0;
    if (code >= 0xc0) return back < (code >= 0xf0 ? 4 : code >= 0xe0 ? 3 : 2) ? back : 0;
  }
  return 0;
}

/**
 * Passes a part's text on as it stands while it is valid UTF-8, so that where its bytes lie is
 * where they lay in the part; from the first that is not, it is made valid as `ValidText` does.
 */
export class ExactText {
  private readonly check = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  private readonly valid = new ValidText();
  isExact = true;

  /** The first bytes of a character that the last chunk checked ended with. */
  private begun = new Uint8Array();

  of(chunk: Uint8Array): Uint8Array {
    if (this.isExact) {
      // Text all of ASCII, after a whole character, needs no check.
      if (this.begun.length === 0 && isAscii(chunk)) return chunk;
      try {
        this.check.decode(chunk, { stream: true });
        // A character may be begun over more than one short chunk.
        const last = chunk.length >= 4 ? chunk.subarray(-4) : joined(this.begun, chunk).slice(-4);
        this.begun = last.slice(last.length - begunBytes(last));
        return chunk;
      } catch {
        this.isExact = false;
        if (this.begun.length > 0) return this.valid.after(this.begun, chunk);
      }
    }
    return this.valid.of(chunk);
  }

  end(): Uint8Array {
    if (!this.isExact) return this.valid.end();
    try {
      this.check.decode();
    } catch {
      this.isExact = false;
    }
    return new Uint8Array();
  }
}

/** Lets the worker take a message, after it worked for a while since `since`; yields when it did. */
export async function pause(since: number): Promise<number> {
  if (performance.now() - since < WORK_BETWEEN_MESSAGES_MS) return since;
  await new Promise((resumed) => setTimeout(resumed));
  return performance.now();
}

async function damagedOnFailure<T>(work: () => Promise<T>): Promise<T> {
  try {
    return await work();
  } catch {
    throw new Error(DAMAGED);
  }
}

/**
 * Gives the part's bytes, as valid UTF-8, chunk by chunk as they are inflated, until `onChunk`
 * answers false. The engine's own inflater is many times faster than the archive library's, which
 * takes only what the engine cannot.
 */
export async function forEachChunk(
  part: Part,
  onChunk: (chunk: Uint8Array) => boolean,
): Promise<void> {
  const stream =
    bytesOf(part) ??
    piecesOf(new Uint8Array(await damagedOnFailure(() => part.async('arraybuffer'))));
  const reader = stream.getReader();
  const text = new ValidText();
  let yieldedAt = performance.now();
  for (;;) {
    const read = await damagedOnFailure(() => reader.read());
    const bytes = read.done ? text.end() : text.of(read.value);
    // A chunk may be all of the part.
    for (let at = 0; at < bytes.length; at += CHUNK_BYTES) {
      if (!onChunk(bytes.subarray(at, at + CHUNK_BYTES))) {
        await reader.cancel();
        return;
      }
      if (performance.now() - yieldedAt < WORK_BETWEEN_MESSAGES_MS) continue;
      await new Promise((resumed) => setTimeout(resumed));
      yieldedAt = performance.now();
    }
    if (read.done) return;
  }
}

/** The inflater gives out as it takes in: given all at once, it would give all before the first row. */
function piecesOf(bytes: Uint8Array<ArrayBuffer>): ReadableStream<Uint8Array<ArrayBuffer>> {
  let at = 0;
  return new ReadableStream({
    pull(controller) {
      if (at >= bytes.length) return controller.close();
      controller.enqueue(bytes.subarray(at, (at += PIECE_BYTES)));
    },
  });
}

/** A small part's text; a larger one is passed over as unreadable. */
export async function readSmallPart(part: Part | null): Promise<string> {
  if (!part) return '';
  const decoder = new TextDecoder();
  let text = '';
  await forEachChunk(part, (chunk) => {
    text += decoder.decode(chunk, { stream: true });
    return text.length <= MAX_SMALL_PART_CHARS;
  });
  text += decoder.decode();
  return text.length <= MAX_SMALL_PART_CHARS ? text : '';
}
