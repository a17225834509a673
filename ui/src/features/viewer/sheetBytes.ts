/**
 * The reading of a sheet's cells from bytes: a part's bytes held until an element has come whole,
 * a sheet's bytes read again from a mark, its shared strings kept as bytes, and the form in which a
 * kept cell is written.
 */

import { forEachChunk, type Part, pause, rawBytesOf, ValidText } from './archive';
import { Inflater, type Mark } from './inflate';
import {
  ByteReader,
  bytesAre,
  ByteWriter,
  closingOf,
  copyText,
  isOpening,
  nameBytes,
  readTag,
  tag,
  textOf,
} from './xmlBytes';

/** The bytes of a sheet's shared strings, so that memory stays bounded. */
const MAX_STRING_BYTES = 160 * 1024 * 1024;
/** An element is held while its bytes come only up to this. */
const MAX_HELD_BYTES = 32 * 1024 * 1024;
export const TOO_MUCH_TEXT = 'The workbook holds too much text to show.';

const TEXT = nameBytes('t');
const GUIDE = nameBytes('rPh');
const STRING = nameBytes('si');
export const LT = 0x3c;

/** How a kept cell is shown, the first byte after its column. */
export const Kind = {
  /** A shared string, by its index plus one; 0 for none. */
  Shared: 0,
  /** A text shown as it is: its length, then its bytes. */
  Text: 1,
  /** A number: its style plus one, then its text as `Text` has it. */
  Number: 2,
  True: 3,
  False: 4,
  /** A date's text as `Text` has it. */
  Date: 5,
} as const;

/** The types of a cell that are read; any other is a number. */
const TYPES = (['s', 'b', 'str', 'e', 'd', 'inlineStr'] as const).map((name) => ({
  name,
  bytes: nameBytes(name),
}));
type CellType = (typeof TYPES)[number]['name'] | 'n';

export function typeOf(bytes: Uint8Array, start: number, end: number): CellType {
  for (let index = 0; index < TYPES.length; index++) {
    const type = TYPES[index];
    if (type && bytesAre(bytes, start, end, type.bytes)) return type.name;
  }
  return 'n';
}

/** A text's bytes with their references read, made a text; for the few that are needed as one. */
const scratch = new ByteWriter();
export function decodedText(bytes: Uint8Array, start: number, end: number): string {
  scratch.clear();
  copyText(bytes, start, end, scratch);
  return textOf(scratch.bytes, 0, scratch.length);
}

/** A number as a text of digits; any other text as JavaScript reads it. */
export function numberOf(bytes: Uint8Array, start: number, end: number): number {
  let whole = 0;
  for (let at = start; at < end; at++) {
    const digit = (bytes[at] ?? 0) - 0x30;
    if (digit < 0 || digit > 9 || end - start > 15) return Number(decodedText(bytes, start, end));
    whole = whole * 10 + digit;
  }
  return end > start ? whole : Number(decodedText(bytes, start, end));
}

/** The column from 0 of an address as "AB12" or "$AB$12", or -1 where it is none. */
export function columnOf(bytes: Uint8Array, start: number, end: number): number {
  const code = (at: number) => bytes[at] ?? 0;
  let at = start;
  let last = end;
  while (at < last && code(at) <= 0x20) at++;
  while (last > at && code(last - 1) <= 0x20) last--;
  if (code(at) === 0x24) at++;
  let column = 0;
  const letters = at;
  for (; at < last && at - letters < 4; at++) {
    const upper = code(at) & ~0x20;
    if (upper < 0x41 || upper > 0x5a) break;
    column = column * 26 + upper - 0x40;
  }
  if (at === letters || at - letters > 3) return -1;
  if (code(at) === 0x24) at++;
  const digits = at;
  while (at < last && code(at) >= 0x30 && code(at) <= 0x39) at++;
  return at === last && at > digits && at - digits <= 7 ? column - 1 : -1;
}

/**
 * Copies the texts of a rich or plain string from `start` to `end`, without its phonetic guides.
 */
export function copyStringText(
  bytes: Uint8Array,
  start: number,
  end: number,
  out: ByteWriter,
): void {
  for (let lt = bytes.indexOf(LT, start); lt >= 0 && lt < end;) {
    if (!readTag(bytes, lt, end)) return;
    let next = tag.end;
    if (!tag.isEmpty && isOpening(bytes, GUIDE)) {
      // A guide that is never closed holds the rest of the string.
      if (closingOf(bytes, GUIDE, tag.end, end) < 0) return;
      next = tag.end;
    } else if (!tag.isEmpty && isOpening(bytes, TEXT)) {
      const from = tag.end;
      const close = closingOf(bytes, TEXT, from, end);
      if (close < 0) return;
      copyText(bytes, from, close, out);
      next = tag.end;
    }
    lt = bytes.indexOf(LT, next);
  }
}

export type Take = (bytes: Uint8Array, start: number, end: number, base: number) => number;

/**
 * What a part's reader holds of its bytes: those not yet taken, from `base` on in the part.
 * `take` is given all that is at hand and not yet taken, and answers where it stopped, before an
 * element that has not come whole, or -1 to read no further.
 */
const HELD_BYTES = 256 * 1024;

export class Held {
  private held = new Uint8Array(HELD_BYTES);
  private start = 0;
  private end = 0;

  constructor(private base = 0) {}

  /** Holds nothing again, from `base` on, keeping its room unless an element grew it. */
  reset(base: number): void {
    this.base = base;
    this.start = this.end = 0;
    if (this.held.length > HELD_BYTES) this.held = new Uint8Array(HELD_BYTES);
  }

  /** Takes in a chunk; false once `take` wants no more. */
  push(chunk: Uint8Array, take: Take): boolean {
    let { held } = this;
    if (this.end + chunk.length > held.length) {
      held.copyWithin(0, this.start, this.end);
      this.end -= this.start;
      this.base += this.start;
      this.start = 0;
      if (this.end + chunk.length > held.length) {
        const grown = new Uint8Array(Math.max(held.length * 2, this.end + chunk.length));
        grown.set(held.subarray(0, this.end));
        this.held = held = grown;
      }
    }
    held.set(chunk, this.end);
    this.end += chunk.length;
    const taken = take(held.subarray(0, this.end), this.start, this.end, this.base);
    if (taken < 0) return false;
    this.start = taken;
    if (this.end - this.start > MAX_HELD_BYTES) throw new Error(TOO_MUCH_TEXT);
    return true;
  }
}

/** Reads a part's bytes as they are inflated, as `Held` gives them to `take`. */
export async function readPart(part: Part, take: Take): Promise<void> {
  const held = new Held();
  const raw = rawBytesOf(part);
  if (!raw) return forEachChunk(part, (chunk) => held.push(chunk, take));
  const text = new ValidText();
  let going = true;
  await new SheetBytes(raw.bytes, raw.isDeflated, false).readAll(
    (chunk) => (going = held.push(text.of(chunk), take)),
  );
  if (going) held.push(text.end(), take);
}

export interface KeptSheetBytes {
  bytes: Uint8Array;
  isDeflated: boolean;
  marks: Mark[];
}

/** Output is marked for reading again every so often, at the end of a block of the data. */
const MARK_EVERY = 2 * 1024 * 1024;
const DAMAGED = 'The file is damaged, or it is not a workbook.';

/**
 * A sheet's bytes as they stand in the archive, which it reads again from a point: inflated from
 * the mark before that point, or as they are where they are stored without compression.
 */
export class SheetBytes {
  /** The inflater that reads the sheet again, one for all such reads. */
  private again: Inflater | null = null;

  constructor(
    private readonly bytes: Uint8Array,
    private readonly isDeflated: boolean,
    private readonly isMarked = true,
    private readonly marks: Mark[] = [],
  ) {}

  /** What another worker needs to read the sheet again, as plain data. */
  kept(): KeptSheetBytes {
    return { bytes: this.bytes, isDeflated: this.isDeflated, marks: this.marks };
  }

  static from({ bytes, isDeflated, marks }: KeptSheetBytes): SheetBytes {
    return new SheetBytes(bytes, isDeflated, true, marks);
  }

  /** Gives the chunks of the sheet's text from `from` on, until `onChunk` answers false. */
  read(from: number, onChunk: (chunk: Uint8Array) => boolean): void {
    const chunks = this.chunksFrom(from);
    try {
      for (let chunk = chunks(); chunk; chunk = chunks()) if (!onChunk(chunk)) return;
    } catch {
      throw new Error(DAMAGED);
    }
  }

  /** Reads the sheet from its start, marking where it can be read again, and pausing for messages. */
  async readAll(onChunk: (chunk: Uint8Array) => boolean): Promise<void> {
    const inflater = this.isDeflated ? new Inflater(this.bytes) : null;
    const chunks = inflater ? () => inflater.next() : this.chunksFrom(0);
    let since = performance.now();
    try {
      for (let chunk = chunks(); chunk; chunk = chunks()) {
        if (!onChunk(chunk)) return;
        const last = this.marks.at(-1)?.out ?? 0;
        if (inflater && this.isMarked && inflater.position - last >= MARK_EVERY) {
          const mark = inflater.mark();
          if (mark) this.marks.push(mark);
        }
        since = await pause(since);
      }
    } catch {
      throw new Error(DAMAGED);
    }
  }

  private chunksFrom(from: number): () => Uint8Array | null {
    if (!this.isDeflated) {
      let at = from;
      return () => {
        if (at >= this.bytes.length) return null;
        return this.bytes.subarray(at, (at += 64 * 1024));
      };
    }
    const mark = this.marks.findLast((mark) => mark.out <= from);
    const inflater = (this.again ??= new Inflater(this.bytes));
    inflater.restart(mark);
    return () => {
      for (;;) {
        const chunk = inflater.next();
        if (!chunk) return null;
        const start = inflater.position - chunk.length;
        if (inflater.position <= from) continue;
        return start >= from ? chunk : chunk.subarray(from - start);
      }
    };
  }
}

export interface KeptStrings {
  texts: Uint8Array<ArrayBuffer>;
  ends: Uint32Array<ArrayBuffer>;
}

/**
 * The shared strings, read in the background, as the bytes of their texts one after another: the
 * first rows of a sheet need only the first of them, and need not wait for all.
 */
export class Strings {
  readonly read: Promise<void>;
  private readonly texts = new ByteWriter();
  /** Where each string ends. */
  private ends = new Uint32Array(1024);
  private count = 0;
  private isDone = false;
  private waiting: { count: number; resume: () => void }[] = [];

  /** The strings read, as plain data for another worker: a view of the room they take. */
  kept(): KeptStrings {
    return {
      texts: this.texts.bytes.subarray(0, this.texts.length),
      ends: this.ends.subarray(0, this.count),
    };
  }

  static from({ texts, ends }: KeptStrings): Strings {
    const strings = new Strings(null);
    strings.texts.bytes = texts;
    strings.texts.length = texts.length;
    strings.ends = ends;
    strings.count = ends.length;
    strings.isDone = true;
    return strings;
  }

  constructor(part: Part | null) {
    this.read = (
      part ? readPart(part, (bytes, start, end) => this.take(bytes, start, end)) : Promise.resolve()
    )
      .then(() => {
        if (this.texts.length > MAX_STRING_BYTES) throw new Error(TOO_MUCH_TEXT);
      })
      .finally(() => {
        this.isDone = true;
        this.wake(Infinity);
      });
    // Whoever waits hears of a failure from `read`.
    this.read.catch(() => {});
  }

  /** Resolves once the first `count` strings are read, or all of them are. */
  async waitFor(count: number): Promise<void> {
    if (count <= this.count || this.isDone) return;
    await new Promise<void>((resume) => this.waiting.push({ count, resume }));
  }

  at(index: number): string | undefined {
    if (!Number.isInteger(index) || index < 0 || index >= this.count) return undefined;
    return textOf(this.texts.bytes, this.ends[index - 1] ?? 0, this.ends[index] ?? 0);
  }

  private take(bytes: Uint8Array, start: number, end: number): number {
    const before = this.count;
    for (let lt = bytes.indexOf(LT, start); lt >= 0 && lt < end;) {
      if (!readTag(bytes, lt, end)) return this.taken(before, lt);
      if (!isOpening(bytes, STRING)) {
        lt = bytes.indexOf(LT, tag.end);
        continue;
      }
      let next = tag.end;
      if (!tag.isEmpty) {
        const from = tag.end;
        const close = closingOf(bytes, STRING, from, end);
        if (close < 0) return this.taken(before, lt);
        next = tag.end;
        copyStringText(bytes, from, close, this.texts);
      }
      if (this.texts.length > MAX_STRING_BYTES) return -1;
      this.end();
      lt = bytes.indexOf(LT, next);
    }
    return this.taken(before, end);
  }

  private end(): void {
    if (this.count === this.ends.length) {
      const grown = new Uint32Array(this.ends.length * 2);
      grown.set(this.ends);
      this.ends = grown;
    }
    this.ends[this.count++] = this.texts.length;
  }

  private taken(before: number, at: number): number {
    if (this.count > before && this.waiting.length > 0) this.wake(this.count);
    return at;
  }

  private wake(count: number): void {
    const ready = this.waiting.filter((waiter) => waiter.count <= count);
    this.waiting = this.waiting.filter((waiter) => waiter.count > count);
    ready.forEach(({ resume }) => resume());
  }
}

/** Moves past a cell's kind and what it holds. */
export function skipCell(row: ByteReader): void {
  const kind = row.byte() as number;
  if (kind === Kind.True || kind === Kind.False) return;
  if (kind === Kind.Shared) {
    row.number();
    return;
  }
  if (kind === Kind.Number) row.number();
  const length = row.number();
  row.at += length;
}
