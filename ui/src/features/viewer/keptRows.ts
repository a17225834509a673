/**
 * The rows of a sheet as the viewer's worker keeps them: each as one flat text that holds the cells
 * that it has, one after another, each as its column, ",", its length, ":" and its text. That takes
 * a fraction of what an array of strings takes. A cell that names a shared string holds a copy of
 * it then, so the characters kept have a bound of their own.
 *
 * The texts of every few thousand rows are joined into one, with where each row starts beside it.
 * A text of its own for each row would be a small object among the much garbage that reading a
 * sheet leaves; each would keep the memory around it from being given back long after the
 * garbage is collected, so that the worker would hold many times what its rows take.
 */

import type { Cells } from './sheetSource';
import { type SheetRow, withoutCovered } from './workbook';

/** The characters of all rows kept; the rows after them are left out. */
export const MAX_KEPT_CHARS = 160 * 1024 * 1024;
/** What a cell's column and length add to its text. */
const MARK_CHARS = 16;

function flatten(cells: Cells): string {
  const parts = [];
  for (let column = 0; column < cells.length; column++) {
    const cell = cells[column];
    if (cell !== undefined) parts.push(`${column},${cell.length}:`, cell);
  }
  return parts.join('');
}

/** The cells again, each at its column, with gaps where the row has none. */
function unflatten(text: string): Cells {
  const cells: Cells = [];
  for (let at = 0; at < text.length;) {
    const comma = text.indexOf(',', at);
    const colon = text.indexOf(':', comma);
    const end = colon + 1 + Number(text.slice(comma + 1, colon));
    cells[Number(text.slice(at, comma))] = text.slice(colon + 1, end);
    at = end;
  }
  return cells;
}

/** The rows whose texts are joined into one. */
const BLOCK_ROWS = 4096;

export class KeptRows {
  /** The texts of the rows before `open`, BLOCK_ROWS to each. */
  private blocks: string[] = [];
  /** For each block, where each of its rows starts, and where the last ends. */
  private starts: Uint32Array[] = [];
  /** The texts of the rows after the last block. */
  private open: string[] = [];
  private numbers: number[] = [];
  private chars = 0;
  /** The most cells that a row kept has. */
  width = 0;
  /** Whether a row was left out for want of room; every later one is too. */
  isFull = false;

  constructor(private readonly maxChars = MAX_KEPT_CHARS) {}

  get count(): number {
    return this.blocks.length * BLOCK_ROWS + this.open.length;
  }

  /** Keeps the row, unless the room is spent. */
  add(row: SheetRow): void {
    let chars = 0;
    for (const cell of row.cells) if (cell !== undefined) chars += cell.length + MARK_CHARS;
    if (this.isFull || this.chars + chars > this.maxChars) {
      this.isFull = true;
      return;
    }
    const text = flatten(row.cells);
    this.chars += text.length;
    this.open.push(text);
    this.numbers.push(row.number);
    this.width = Math.max(this.width, row.cells.length);
    if (this.open.length === BLOCK_ROWS) this.close();
  }

  /** The cells of the rows from `from` up to `to`. */
  slice(from: number, to: number): Cells[] {
    const cells: Cells[] = [];
    for (let at = Math.max(0, from); at < Math.min(to, this.count); at++) {
      cells.push(unflatten(this.text(at)));
    }
    return cells;
  }

  /** A sheet names its merged cells only after its rows, so the rows kept are mended then. */
  leaveOutCovered(ranges: Parameters<typeof withoutCovered>[1]): void {
    if (ranges.length === 0) return;
    const rows = this.numbers.map((number, at) => ({ number, cells: unflatten(this.text(at)) }));
    const { isFull } = this;
    Object.assign(this, { blocks: [], starts: [], open: [], numbers: [], chars: 0, width: 0 });
    withoutCovered(rows, ranges).forEach((row) => this.add(row));
    this.isFull = isFull;
  }

  private text(at: number): string {
    const block = Math.floor(at / BLOCK_ROWS);
    const starts = this.starts[block];
    const text = this.blocks[block];
    if (!starts || text === undefined) return this.open[at - block * BLOCK_ROWS] ?? '';
    const row = at % BLOCK_ROWS;
    return text.slice(starts[row], starts[row + 1]);
  }

  private close(): void {
    const starts = new Uint32Array(BLOCK_ROWS + 1);
    this.open.forEach((text, row) => (starts[row + 1] = (starts[row] ?? 0) + text.length));
    this.blocks.push(this.open.join(''));
    this.starts.push(starts);
    this.open = [];
  }
}
