/**
 * The rows of a sheet as the viewer's worker keeps them: each as one flat text that holds the cells
 * that it has, one after another, each as its column, ",", its length, ":" and its text. That takes
 * a fraction of what an array of strings takes. A cell that names a shared string holds a copy of
 * it then, so the characters kept have a bound of their own.
 */

import { JoinedTexts } from './joinedTexts';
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

export class KeptRows {
  private texts = new JoinedTexts();
  private numbers: number[] = [];
  private chars = 0;
  /** The most cells that a row kept has. */
  width = 0;
  /** Whether a row was left out for want of room; every later one is too. */
  isFull = false;

  constructor(private readonly maxChars = MAX_KEPT_CHARS) {}

  get count(): number {
    return this.texts.count;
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
    this.texts.push(text);
    this.numbers.push(row.number);
    this.width = Math.max(this.width, row.cells.length);
  }

  /** The cells of the rows from `from` up to `to`. */
  slice(from: number, to: number): Cells[] {
    const cells: Cells[] = [];
    for (let at = Math.max(0, from); at < Math.min(to, this.count); at++) {
      cells.push(unflatten(this.texts.at(at) ?? ''));
    }
    return cells;
  }

  /** A sheet names its merged cells only after its rows, so the rows kept are mended then. */
  leaveOutCovered(ranges: Parameters<typeof withoutCovered>[1]): void {
    if (ranges.length === 0) return;
    const rows = this.numbers.map((number, at) => ({
      number,
      cells: unflatten(this.texts.at(at) ?? ''),
    }));
    const { isFull } = this;
    Object.assign(this, { texts: new JoinedTexts(), numbers: [], chars: 0, width: 0 });
    withoutCovered(rows, ranges).forEach((row) => this.add(row));
    this.isFull = isFull;
  }
}
