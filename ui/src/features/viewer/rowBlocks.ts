/**
 * The rows of a sheet as the viewer's worker keeps them: each as the bytes of its cells, in the
 * form that the sheet's reader wrote, a thousand rows to a block. They take a few bytes for each
 * cell and no object at all, and become texts only when they are drawn. Where the rows can be
 * read again from the sheet, only the blocks in and near view are kept, with where each starts.
 */

import { ByteReader, ByteWriter } from './xmlBytes';

/** The rows of a block. */
export const BLOCK_ROWS = 1024;
/** The blocks kept on either side of those in view. */
const NEAR_BLOCKS = 1;

/** Reads again the rows of a block, from where its first starts in the sheet. */
export type Reload = (start: BlockStart, rows: number) => Uint8Array;

/** Where a block's first row starts in the sheet, and the number its reader gives a row without one. */
export interface BlockStart {
  offset: number;
  nextRow: number;
}
/** The bytes of all rows kept; the rows after them are left out. */
export const MAX_KEPT_BYTES = 160 * 1024 * 1024;

/** What another worker needs to go on with the blocks, all of them to be read again. */
export interface KeptBlocks {
  starts: BlockStart[];
  blocks: number;
  open: Uint8Array;
  count: number;
  width: number;
  bytes: number;
  isFull: boolean;
  maxBytes: number;
}

export class RowBlocks {
  /** A block's bytes, or null for one left to be read again. */
  private blocks: (Uint8Array | null)[] = [];
  private readonly starts: BlockStart[] = [];
  /** The rows last asked for. */
  private view = { from: 0, to: 0 };
  /** Set where the blocks can be read again, and while they may be let go. */
  reload: Reload | null = null;
  canDrop = true;
  private open = new ByteWriter();
  private bytes = 0;
  count = 0;
  /** The most cells that a row kept has. */
  width = 0;
  /** Whether a row was left out for want of room; every later one is too. */
  isFull = false;

  constructor(private readonly maxBytes = MAX_KEPT_BYTES) {}

  /** The blocks as plain data, or null where some cannot be read again. */
  kept(): KeptBlocks | null {
    for (let block = 0; block < this.blocks.length; block++) {
      if (!this.canLetGo(block)) return null;
    }
    const { starts, count, width, bytes, isFull, maxBytes } = this;
    const open = this.open.bytes.subarray(0, this.open.length);
    return { starts, blocks: this.blocks.length, open, count, width, bytes, isFull, maxBytes };
  }

  static from(kept: KeptBlocks, reload: Reload): RowBlocks {
    const rows = new RowBlocks(kept.maxBytes);
    rows.starts.push(...kept.starts);
    rows.blocks = new Array<null>(kept.blocks).fill(null);
    rows.open.copy(kept.open, 0, kept.open.length);
    rows.count = kept.count;
    rows.width = kept.width;
    rows.bytes = kept.bytes;
    rows.isFull = kept.isFull;
    rows.reload = reload;
    return rows;
  }

  /** Keeps the row written in `row`, `width` cells wide, unless the room is spent. */
  add(row: ByteWriter, width: number, offset = -1, nextRow = 0): void {
    if (this.isFull || this.bytes + row.length > this.maxBytes) {
      this.isFull = true;
      return;
    }
    this.bytes += row.length;
    if (this.count % BLOCK_ROWS === 0) this.starts.push({ offset, nextRow });
    this.open.number(row.length);
    this.open.copy(row.bytes, 0, row.length);
    this.count += 1;
    this.width = Math.max(this.width, width);
    if (this.count % BLOCK_ROWS === 0) {
      // A block out of view that can be read again is let go as it ends, never copied.
      const block = this.blocks.length;
      this.blocks.push(this.isNear(block) || !this.canLetGo(block) ? this.open.take() : null);
      this.open.clear();
      this.keepNear(this.view.from, this.view.to);
    }
  }

  /** Whether the rows of the block, which starts where `start` says, can be read again. */
  private canLetGo(block: number): boolean {
    return !!this.reload && this.canDrop && (this.starts[block]?.offset ?? -1) >= 0;
  }

  /** How many blocks' bytes are at hand. */
  get keptBlocks(): number {
    return this.blocks.filter(Boolean).length;
  }

  /** Lets go of the whole blocks that are neither in nor near the rows from `from` up to `to`. */
  keepNear(from: number, to: number): void {
    this.view = { from, to };
    for (let block = 0; block < this.blocks.length; block++) {
      if (!this.isNear(block) && this.canLetGo(block)) this.blocks[block] = null;
    }
  }

  /** Whether the block is in or near the rows last asked for. */
  private isNear(block: number): boolean {
    const { from, to } = this.view;
    const first = Math.floor(from / BLOCK_ROWS) - NEAR_BLOCKS;
    const last = Math.floor(Math.max(from, to - 1) / BLOCK_ROWS) + NEAR_BLOCKS;
    return block >= first && block <= last;
  }

  private blockAt(block: number): Uint8Array {
    if (block >= this.blocks.length) return this.open.bytes;
    const kept = this.blocks[block];
    if (kept) return kept;
    const start = this.starts[block];
    if (!this.reload || !start) return new Uint8Array();
    const read = this.reload(start, BLOCK_ROWS);
    this.blocks[block] = read;
    return read;
  }

  /** Calls `each` with a reader at each row from `from` up to `to`, and where that row ends. */
  forEach(from: number, to: number, each: (row: ByteReader, end: number) => void): void {
    const last = Math.min(to, this.count);
    for (let at = Math.max(0, Math.ceil(from)); at < last;) {
      const block = Math.floor(at / BLOCK_ROWS);
      const reader = new ByteReader(this.blockAt(block));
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
