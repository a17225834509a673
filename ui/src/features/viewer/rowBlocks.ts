/**
 * The rows of a sheet as the viewer's worker keeps them: each as the bytes of its cells, in the
 * form that the sheet's reader wrote, a thousand rows to a block. They take a few bytes for each
 * cell and no object at all, and become texts only when they are drawn.
 */

import { ByteReader, ByteWriter } from './xmlBytes';

/** The rows of a block. */
const BLOCK_ROWS = 1024;
/** The bytes of all rows kept; the rows after them are left out. */
export const MAX_KEPT_BYTES = 160 * 1024 * 1024;

export class RowBlocks {
  private blocks: Uint8Array[] = [];
  private open = new ByteWriter();
  private bytes = 0;
  count = 0;
  /** The most cells that a row kept has. */
  width = 0;
  /** Whether a row was left out for want of room; every later one is too. */
  isFull = false;

  constructor(private readonly maxBytes = MAX_KEPT_BYTES) {}

  /** Keeps the row written in `row`, `width` cells wide, unless the room is spent. */
  add(row: ByteWriter, width: number): void {
    if (this.isFull || this.bytes + row.length > this.maxBytes) {
      this.isFull = true;
      return;
    }
    this.bytes += row.length;
    this.open.number(row.length);
    this.open.copy(row.bytes, 0, row.length);
    this.count += 1;
    this.width = Math.max(this.width, width);
    if (this.count % BLOCK_ROWS === 0) {
      this.blocks.push(this.open.take());
      this.open.clear();
    }
  }

  /** Calls `each` with a reader at each row from `from` up to `to`, and where that row ends. */
  forEach(from: number, to: number, each: (row: ByteReader, end: number) => void): void {
    const last = Math.min(to, this.count);
    for (let at = Math.max(0, Math.ceil(from)); at < last;) {
      const block = Math.floor(at / BLOCK_ROWS);
      const reader = new ByteReader(this.blocks[block] ?? this.open.bytes);
      for (let skipped = block * BLOCK_ROWS; skipped < at; skipped++) {
        const length = reader.number();
        reader.at += length;
      }
      for (; at < last && at < (block + 1) * BLOCK_ROWS; at++) {
        const length = reader.number();
        const end = reader.at + length;
        each(reader, end);
        reader.at = end;
      }
    }
  }
}
