/**
 * A reader of XML over its bytes, for the large parts of a workbook: it finds tags, attributes and
 * texts where they lie and copies only what is kept, so that reading a sheet of a million cells
 * makes no object for each of them. Names are matched without their prefix.
 */

const LT = 0x3c;
const GT = 0x3e;
const SLASH = 0x2f;
const BANG = 0x21;
const QUESTION = 0x3f;
const COLON = 0x3a;
const EQUALS = 0x3d;
const AMPERSAND = 0x26;
const SEMICOLON = 0x3b;
const HASH = 0x23;
const DOUBLE_QUOTE = 0x22;
const SINGLE_QUOTE = 0x27;

function isSpace(code: number): boolean {
  return code === 0x20 || code === 0x09 || code === 0x0a || code === 0x0d;
}

/**
 * The tag that `readTag` found last. There is one, so that reading makes no objects; whoever
 * needs its fields after reading another copies them first.
 */
export const tag = {
  /** Where its local name starts and ends. */
  name: 0,
  nameEnd: 0,
  /** Where its attributes end, before "/>" or ">". */
  attributesEnd: 0,
  /** Just after its ">". */
  end: 0,
  isClosing: false,
  /** `<a/>`. */
  isEmpty: false,
  /** A comment, a declaration or an instruction, which is no element. */
  isOther: false,
};

function findSequence(bytes: Uint8Array, from: number, end: number, sequence: number[]): number {
  for (let at = bytes.indexOf(sequence[0] ?? 0, from); at >= 0 && at < end;) {
    let matched = at + sequence.length <= end;
    for (let index = 1; matched && index < sequence.length; index++) {
      matched = bytes[at + index] === sequence[index];
    }
    if (matched) return at;
    at = bytes.indexOf(sequence[0] ?? 0, at + 1);
  }
  return -1;
}

const COMMENT_START = [...'<!--'].map((c) => c.charCodeAt(0));
const COMMENT_END = [...'-->'].map((c) => c.charCodeAt(0));
const DATA_START = [...'<![CDATA['].map((c) => c.charCodeAt(0));
const DATA_END = [...']]>'].map((c) => c.charCodeAt(0));
const INSTRUCTION_END = [...'?>'].map((c) => c.charCodeAt(0));

function startsWith(bytes: Uint8Array, at: number, end: number, sequence: number[]): boolean {
  return findSequence(bytes, at, Math.min(end, at + sequence.length), sequence) === at;
}

function readOther(bytes: Uint8Array, at: number, end: number): boolean {
  let close: number;
  if (startsWith(bytes, at, end, COMMENT_START)) {
    close = findSequence(bytes, at + 4, end, COMMENT_END);
    if (close >= 0) close += COMMENT_END.length;
  } else if (startsWith(bytes, at, end, DATA_START)) {
    close = findSequence(bytes, at + 9, end, DATA_END);
    if (close >= 0) close += DATA_END.length;
  } else if (bytes[at + 1] === QUESTION) {
    close = findSequence(bytes, at + 2, end, INSTRUCTION_END);
    if (close >= 0) close += INSTRUCTION_END.length;
  } else {
    close = bytes.indexOf(GT, at);
    if (close >= end) close = -1;
    if (close >= 0) close += 1;
  }
  if (close < 0) return false;
  Object.assign(tag, { name: at, nameEnd: at, attributesEnd: at, end: close });
  tag.isClosing = tag.isEmpty = false;
  tag.isOther = true;
  return true;
}

/**
 * Reads the tag that starts with the "<" at `at` into `tag`. Answers false when it does not end
 * before `end`, and more bytes are needed.
 */
export function readTag(bytes: Uint8Array, at: number, end: number): boolean {
  if (at + 1 >= end) return false;
  const second = bytes[at + 1];
  if (second === BANG || second === QUESTION) return readOther(bytes, at, end);
  const isClosing = second === SLASH;
  let name = at + (isClosing ? 2 : 1);
  let cursor = name;
  for (; cursor < end; cursor++) {
    const code = bytes[cursor] ?? 0;
    if (code === GT || code === SLASH || isSpace(code)) break;
    if (code === COLON) name = cursor + 1;
  }
  const nameEnd = cursor;
  // An attribute's value may hold a ">".
  let quote = 0;
  for (; cursor < end; cursor++) {
    const code = bytes[cursor] ?? 0;
    if (quote) {
      if (code === quote) quote = 0;
    } else if (code === DOUBLE_QUOTE || code === SINGLE_QUOTE) quote = code;
    else if (code === GT) break;
  }
  if (cursor >= end) return false;
  const isEmpty = bytes[cursor - 1] === SLASH && cursor - 1 >= nameEnd;
  tag.name = name;
  tag.nameEnd = nameEnd;
  tag.attributesEnd = isEmpty ? cursor - 1 : cursor;
  tag.end = cursor + 1;
  tag.isClosing = isClosing;
  tag.isEmpty = isEmpty;
  tag.isOther = false;
  return true;
}

/** A name as the bytes it is compared with. */
export function nameBytes(name: string): Uint8Array {
  return new TextEncoder().encode(name);
}

export function hasName(bytes: Uint8Array, name: Uint8Array): boolean {
  if (tag.isOther || tag.nameEnd - tag.name !== name.length) return false;
  for (let index = 0; index < name.length; index++) {
    if (bytes[tag.name + index] !== name[index]) return false;
  }
  return true;
}

export function isOpening(bytes: Uint8Array, name: Uint8Array): boolean {
  return !tag.isClosing && hasName(bytes, name);
}

/** Where `attribute` found its value last. */
export const value = { start: 0, end: 0 };

/**
 * Finds the attribute `name` of the tag last read, and answers whether it has it; its value, as
 * it stands, is then at `value`.
 */
export function attribute(bytes: Uint8Array, name: Uint8Array): boolean {
  let at = tag.nameEnd;
  const end = tag.attributesEnd;
  while (at < end) {
    while (at < end && isSpace(bytes[at] ?? 0)) at++;
    let local = at;
    let cursor = at;
    for (; cursor < end; cursor++) {
      const code = bytes[cursor] ?? 0;
      if (code === EQUALS || isSpace(code)) break;
      if (code === COLON) local = cursor + 1;
    }
    const localEnd = cursor;
    while (cursor < end && isSpace(bytes[cursor] ?? 0)) cursor++;
    if (bytes[cursor] !== EQUALS) return false;
    cursor++;
    while (cursor < end && isSpace(bytes[cursor] ?? 0)) cursor++;
    const quote = bytes[cursor] ?? 0;
    if (quote !== DOUBLE_QUOTE && quote !== SINGLE_QUOTE) return false;
    const close = bytes.indexOf(quote, cursor + 1);
    if (close < 0 || close >= end) return false;
    let matched = localEnd - local === name.length;
    for (let index = 0; matched && index < name.length; index++) {
      matched = bytes[local + index] === name[index];
    }
    if (matched) {
      value.start = cursor + 1;
      value.end = close;
      return true;
    }
    at = close + 1;
  }
  return false;
}

/** Whether the bytes from `start` to `end` are those of `text`. */
export function bytesAre(bytes: Uint8Array, start: number, end: number, text: Uint8Array): boolean {
  if (end - start !== text.length) return false;
  for (let index = 0; index < text.length; index++) {
    if (bytes[start + index] !== text[index]) return false;
  }
  return true;
}

/**
 * Finds the closing tag of `name` from `at` on, and answers where it starts (its content ends
 * there), or -1 when it does not come before `end`. The tag is then the one last read.
 */
export function closingOf(bytes: Uint8Array, name: Uint8Array, at: number, end: number): number {
  for (let lt = bytes.indexOf(LT, at); lt >= 0 && lt < end; lt = bytes.indexOf(LT, tag.end)) {
    if (!readTag(bytes, lt, end)) return -1;
    if (tag.isClosing && hasName(bytes, name)) return lt;
  }
  return -1;
}

/**
 * Runs of bytes up to this long are copied one by one: a view of them to copy from would be an
 * object for each cell, which is what reading over bytes is there to spare.
 */
const SHORT_COPY = 64;

/** A growing run of bytes, written at its end. */
export class ByteWriter {
  bytes = new Uint8Array(256);
  length = 0;

  private room(count: number): void {
    if (this.length + count <= this.bytes.length) return;
    const grown = new Uint8Array(Math.max(this.bytes.length * 2, this.length + count));
    grown.set(this.bytes.subarray(0, this.length));
    this.bytes = grown;
  }

  byte(code: number): void {
    this.room(1);
    this.bytes[this.length++] = code;
  }

  /** A whole number from 0 up, in as few bytes as it needs. */
  number(whole: number): void {
    this.room(5);
    let rest = whole >>> 0;
    while (rest >= 0x80) {
      this.bytes[this.length++] = (rest & 0x7f) | 0x80;
      rest >>>= 7;
    }
    this.bytes[this.length++] = rest;
  }

  copy(from: Uint8Array, start: number, end: number): void {
    this.room(end - start);
    if (end - start > SHORT_COPY) this.bytes.set(from.subarray(start, end), this.length);
    else for (let at = start, to = this.length; at < end;) this.bytes[to++] = from[at++] ?? 0;
    this.length += end - start;
  }

  text(text: string): void {
    this.room(text.length * 3);
    this.length += new TextEncoder().encodeInto(text, this.bytes.subarray(this.length)).written;
  }

  clear(): void {
    this.length = 0;
  }

  /** The bytes written, in a copy of their own size. */
  take(): Uint8Array {
    return this.bytes.slice(0, this.length);
  }
}

/** Reads what a `ByteWriter` wrote. */
export class ByteReader {
  constructor(
    public bytes: Uint8Array,
    public at = 0,
  ) {}

  byte(): number {
    return this.bytes[this.at++] ?? 0;
  }

  number(): number {
    let whole = 0;
    for (let shift = 0; shift < 35; shift += 7) {
      const code = this.bytes[this.at++] ?? 0;
      whole += (code & 0x7f) * 2 ** shift;
      if (code < 0x80) break;
    }
    return whole;
  }
}

const NAMED: Record<string, number> = { lt: 0x3c, gt: 0x3e, amp: 0x26, quot: 0x22, apos: 0x27 };
/** The longest reference that is read; a longer run is left as it stands. */
const MAX_REFERENCE = 40;

function isWordCode(code: number): boolean {
  return (
    (code >= 0x30 && code <= 0x39) ||
    (code >= 0x41 && code <= 0x5a) ||
    (code >= 0x61 && code <= 0x7a) ||
    code === 0x5f
  );
}

/** The character that the reference between "&" and ";" names, or -1 for none. */
function referenced(bytes: Uint8Array, start: number, end: number): number {
  if (bytes[start] !== HASH) {
    let name = '';
    for (let at = start; at < end; at++) name += String.fromCharCode(bytes[at] ?? 0);
    return NAMED[name] ?? -1;
  }
  const isHex = bytes[start + 1] === 0x78 || bytes[start + 1] === 0x58;
  let point = 0;
  for (let at = start + (isHex ? 2 : 1); at < end; at++) {
    point = point * (isHex ? 16 : 10) + Number.parseInt(String.fromCharCode(bytes[at] ?? 0), 16);
    point = Math.min(point, 0x110000);
  }
  return point > 0 && point <= 0x10ffff ? point : 0xfffd;
}

/** Whether `&` ... `;` from `start` to `end` is a reference as a text may hold one. */
function isReference(bytes: Uint8Array, start: number, end: number): boolean {
  if (end <= start) return false;
  if (bytes[start] !== HASH) {
    for (let at = start; at < end; at++) if (!isWordCode(bytes[at] ?? 0)) return false;
    return true;
  }
  const isHex = bytes[start + 1] === 0x78 || bytes[start + 1] === 0x58;
  const digits = start + (isHex ? 2 : 1);
  if (digits >= end) return false;
  for (let at = digits; at < end; at++) {
    const code = bytes[at] ?? 0;
    const isDigit = code >= 0x30 && code <= 0x39;
    const isHexLetter = (code >= 0x41 && code <= 0x46) || (code >= 0x61 && code <= 0x66);
    if (!(isDigit || (isHex && isHexLetter))) return false;
  }
  return true;
}

/** Where the next "&" from `at` lies before `end`, or -1; the search stops at `end`. */
function nextAmpersand(bytes: Uint8Array, at: number, end: number): number {
  for (; at < end; at++) if (bytes[at] === AMPERSAND) return at;
  return -1;
}

/** Copies the text from `start` to `end` into `out`, with its references as the characters. */
export function copyText(bytes: Uint8Array, start: number, end: number, out: ByteWriter): void {
  let from = start;
  for (let amp = nextAmpersand(bytes, start, end); amp >= 0;) {
    let close = amp + 1;
    while (close < end && close - amp <= MAX_REFERENCE && bytes[close] !== SEMICOLON) close++;
    if (close >= end || bytes[close] !== SEMICOLON || !isReference(bytes, amp + 1, close)) {
      amp = nextAmpersand(bytes, amp + 1, end);
      continue;
    }
    const point = referenced(bytes, amp + 1, close);
    if (point < 0) {
      amp = nextAmpersand(bytes, close, end);
      continue;
    }
    out.copy(bytes, from, amp);
    out.text(String.fromCodePoint(point));
    from = close + 1;
    amp = nextAmpersand(bytes, from, end);
  }
  out.copy(bytes, from, end);
}

const decoder = new TextDecoder();

export function textOf(bytes: Uint8Array, start: number, end: number): string {
  return decoder.decode(bytes.subarray(start, end));
}
