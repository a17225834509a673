/**
 * An inflater of raw DEFLATE data that can note where it stands between two blocks of the data and
 * start again from there: the viewer re-reads a part of a large sheet from the nearest such mark,
 * rather than keeping all that it inflated.
 */

const WINDOW = 32 * 1024;
/** Output is handed on in chunks of about this. */
const CHUNK = 64 * 1024;
const MAX_MATCH = 258;

const DAMAGED = 'The compressed data is damaged.';

/** Where the inflater stood before a block: the bit it reads next, and the output before it. */
export interface Mark {
  bit: number;
  /** How much it had given out. */
  out: number;
  /** The last 32 KiB of that, which the following blocks may copy from. */
  window: Uint8Array;
}

const LENGTH_BASE = [
  3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131,
  163, 195, 227, 258,
];
const LENGTH_EXTRA = [
  0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0,
];
const DISTANCE_BASE = [
  1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049,
  3073, 4097, 6145, 8193, 12289, 16385, 24577,
];
const DISTANCE_EXTRA = [
  0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13,
];
const ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15];

/** A canonical code as a table indexed by its next bits: each entry is symbol << 4 | length. */
interface Code {
  table: Int32Array;
  bits: number;
}

/** Makes the table of a code in `table`, whose room is reused from one block to the next. */
function codeOf(lengths: ArrayLike<number>, count: number, table = new Int32Array(1 << 15)): Code {
  let bits = 1;
  for (let at = 0; at < count; at++) bits = Math.max(bits, lengths[at] ?? 0);
  const counts = new Int32Array(16);
  for (let at = 0; at < count; at++) {
    const length = lengths[at] ?? 0;
    counts[length] = (counts[length] ?? 0) + 1;
  }
  counts[0] = 0;
  const next = new Int32Array(16);
  for (let length = 1, code = 0; length < 16; length++) {
    code = (code + (counts[length - 1] ?? 0)) << 1;
    next[length] = code;
  }
  // Entries left at -1 are codes that the lengths do not make.
  const size = 1 << bits;
  table.fill(-1, 0, size);
  for (let symbol = 0; symbol < count; symbol++) {
    const length = lengths[symbol] ?? 0;
    if (length === 0) continue;
    const code = next[length] ?? 0;
    next[length] = code + 1;
    let reversed = 0;
    for (let bit = 0; bit < length; bit++) reversed |= ((code >> bit) & 1) << (length - 1 - bit);
    for (let at = reversed; at < size; at += 1 << length) table[at] = (symbol << 4) | length;
  }
  return { table, bits };
}

const FIXED_LITERALS = codeOf(
  Array.from({ length: 288 }, (_, at) => (at < 144 ? 8 : at < 256 ? 9 : at < 280 ? 7 : 8)),
  288,
);
const FIXED_DISTANCES = codeOf(new Array<number>(30).fill(5), 30);

export class Inflater {
  private at = 0;
  private bits = 0;
  private count = 0;
  /** The last window of output, then what is not yet handed on. */
  private out = new Uint8Array(WINDOW + CHUNK + MAX_MATCH);
  private end = 0;
  /** Where the output not yet handed on starts in `out`, and how much was handed on before. */
  private given = 0;
  private total = 0;
  /** The block being read: its kind, or -1 between blocks. */
  private kind = -1;
  private isLast = false;
  private isDone = false;
  private stored = 0;
  private literals: Code = FIXED_LITERALS;
  private distances: Code = FIXED_DISTANCES;
  /** The room of a block's own codes, and of the code of their lengths. */
  private readonly literalTable = new Int32Array(1 << 15);
  private readonly distanceTable = new Int32Array(1 << 15);
  private readonly lengthTable = new Int32Array(1 << 7);
  private readonly lengths = new Uint8Array(288 + 32);

  constructor(
    private readonly input: Uint8Array,
    from?: Mark,
  ) {
    this.restart(from);
  }

  /** Starts again from the data's start, or from a mark, keeping the room it has. */
  restart(from?: Mark): void {
    this.at = this.bits = this.count = this.end = this.given = this.total = this.stored = 0;
    this.kind = -1;
    this.isLast = this.isDone = false;
    this.literals = FIXED_LITERALS;
    this.distances = FIXED_DISTANCES;
    if (!from) return;
    this.at = from.bit >> 3;
    this.out.set(from.window);
    this.end = this.given = from.window.length;
    this.total = from.out;
    if (from.bit & 7) this.take(from.bit & 7);
  }

  /** How much output was handed on so far. */
  get position(): number {
    return this.total;
  }

  /** Where it stands, once it is between two blocks with nothing left to hand on; else null. */
  mark(): Mark | null {
    if (this.kind >= 0 || this.isLast || this.isDone || this.end !== this.given) return null;
    const start = Math.max(0, this.end - WINDOW);
    return {
      bit: this.at * 8 - this.count,
      out: this.total,
      window: this.out.slice(start, this.end),
    };
  }

  /**
   * The next chunk of output, null at the end. It stops at the end of a block, so that a mark
   * can be taken there. The chunk is a view that the next call overwrites.
   */
  next(): Uint8Array | null {
    if (this.end > WINDOW + CHUNK - 1) {
      this.out.copyWithin(0, this.end - WINDOW, this.end);
      this.end = this.given = WINDOW;
    }
    const start = this.end;
    while (this.end < WINDOW + CHUNK && !this.isDone) {
      if (this.kind < 0) {
        if (this.isLast) {
          this.isDone = true;
          break;
        }
        this.begin();
      }
      if (this.kind === 0) this.copyStored();
      else this.decode();
      if (this.kind < 0) break;
    }
    this.given = this.end;
    if (this.end === start) return this.isDone ? null : this.next();
    this.total += this.end - start;
    return this.out.subarray(start, this.end);
  }

  private need(bits: number): void {
    while (this.count < bits) {
      if (this.at >= this.input.length + 4) throw new Error(DAMAGED);
      this.bits |= (this.input[this.at++] ?? 0) << this.count;
      this.count += 8;
    }
  }

  private take(bits: number): number {
    this.need(bits);
    const value = this.bits & ((1 << bits) - 1);
    this.bits >>>= bits;
    this.count -= bits;
    return value;
  }

  private symbol(code: Code): number {
    this.need(code.bits);
    const entry = code.table[this.bits & ((1 << code.bits) - 1)] ?? -1;
    const length = entry & 15;
    if (entry < 0 || length === 0) throw new Error(DAMAGED);
    this.bits >>>= length;
    this.count -= length;
    return entry >> 4;
  }

  private begin(): void {
    this.isLast = this.take(1) === 1;
    this.kind = this.take(2);
    if (this.kind === 0) {
      this.bits = 0;
      this.count = 0;
      const length = (this.input[this.at] ?? 0) | ((this.input[this.at + 1] ?? 0) << 8);
      const check = (this.input[this.at + 2] ?? 0) | ((this.input[this.at + 3] ?? 0) << 8);
      if (this.at + 4 > this.input.length || (length ^ 0xffff) !== check) throw new Error(DAMAGED);
      this.at += 4;
      this.stored = length;
    } else if (this.kind === 1) {
      this.literals = FIXED_LITERALS;
      this.distances = FIXED_DISTANCES;
    } else if (this.kind === 2) this.readCodes();
    else throw new Error(DAMAGED);
  }

  private readCodes(): void {
    const literalCount = this.take(5) + 257;
    const distanceCount = this.take(5) + 1;
    const lengthCount = this.take(4) + 4;
    const lengthLengths = new Uint8Array(19);
    for (let at = 0; at < lengthCount; at++) lengthLengths[ORDER[at] ?? 0] = this.take(3);
    const lengthCode = codeOf(lengthLengths, 19, this.lengthTable);
    if (literalCount > 286 || distanceCount > 30) throw new Error(DAMAGED);
    const lengths = this.lengths.subarray(0, literalCount + distanceCount);
    for (let at = 0; at < lengths.length;) {
      const symbol = this.symbol(lengthCode);
      if (symbol < 16) {
        lengths[at++] = symbol;
        continue;
      }
      let repeated = 0;
      let times: number;
      if (symbol === 16) {
        if (at === 0) throw new Error(DAMAGED);
        repeated = lengths[at - 1] ?? 0;
        times = 3 + this.take(2);
      } else if (symbol === 17) times = 3 + this.take(3);
      else times = 11 + this.take(7);
      if (at + times > lengths.length) throw new Error(DAMAGED);
      lengths.fill(repeated, at, at + times);
      at += times;
    }
    this.literals = codeOf(lengths.subarray(0, literalCount), literalCount, this.literalTable);
    this.distances = codeOf(lengths.subarray(literalCount), distanceCount, this.distanceTable);
  }

  private copyStored(): void {
    const length = Math.min(this.stored, WINDOW + CHUNK - this.end, this.input.length - this.at);
    if (length <= 0 && this.stored > 0) throw new Error(DAMAGED);
    this.out.set(this.input.subarray(this.at, this.at + length), this.end);
    this.at += length;
    this.end += length;
    this.stored -= length;
    if (this.stored === 0) this.kind = -1;
  }

  private decode(): void {
    const out = this.out;
    while (this.end < WINDOW + CHUNK) {
      const symbol = this.symbol(this.literals);
      if (symbol < 256) {
        out[this.end++] = symbol;
        continue;
      }
      if (symbol === 256) {
        this.kind = -1;
        return;
      }
      const index = symbol - 257;
      if (index >= 29) throw new Error(DAMAGED);
      const length = (LENGTH_BASE[index] ?? 0) + this.take(LENGTH_EXTRA[index] ?? 0);
      const code = this.symbol(this.distances);
      if (code >= 30) throw new Error(DAMAGED);
      const distance = (DISTANCE_BASE[code] ?? 0) + this.take(DISTANCE_EXTRA[code] ?? 0);
      const from = this.end - distance;
      if (from < 0) throw new Error(DAMAGED);
      for (let at = 0; at < length; at++) out[this.end + at] = out[from + at] ?? 0;
      this.end += length;
    }
  }
}
