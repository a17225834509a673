/** The columns of a sheet, and the rows of a CSV file. */

import type { Cells } from './sheetSource';

const LETTERS = 26;

/** A to Z, then AA; the first column is 0. */
export function columnLetter(index: number): string {
  const last = String.fromCharCode('A'.charCodeAt(0) + (index % LETTERS));
  return index < LETTERS ? last : columnLetter(Math.floor(index / LETTERS) - 1) + last;
}

const QUOTE = 0x22;
const COMMA = 0x2c;
const NEWLINE = 0x0a;
const RETURN = 0x0d;
/** Where every so many rows start is kept; a row is found from the start before it. */
const BLOCK_ROWS = 256;
/** The rows are counted in turns of this long, between which the page's asks for rows are heard. */
const TURN_MS = 30;

const BOM = [0xef, 0xbb, 0xbf];
/** The file's own mark of UTF-8 is left out as it is read; one within a field is the field's. */
const decoder = new TextDecoder('utf-8', { ignoreBOM: true });

/**
 * A CSV file's rows, over its bytes: a first pass counts them and keeps where every few hundred
 * start, and a row's fields become texts only when it is drawn. Fields are separated by ",", a
 * field in double quotes may hold commas and line breaks, two double quotes there stand for one,
 * a line feed, a carriage return or both end a row, carriage returns within quotes are dropped, and
 * a last row without a line feed is kept.
 */
export class CsvSheet {
  count = 0;
  /** The most fields that a row has, and how many the first has. */
  width = 0;
  lettered = 0;
  private readonly starts: number[] = [];
  private readonly first: number;
  /** The fields of the row that `readRow` read last. */
  private fields = 0;

  constructor(
    private readonly bytes: Uint8Array,
    /** Called with each row counted. */
    private readonly onRow: () => void = () => {},
  ) {
    this.first = BOM.every((code, at) => bytes[at] === code) ? BOM.length : 0;
  }

  /** Counts the rows, in turns. */
  async read(): Promise<void> {
    let turnStart = performance.now();
    for (let at = this.first; at < this.bytes.length;) {
      const end = this.readRow(at);
      // A last row without a line feed, all of whose text is dropped, is none.
      if (end === this.bytes.length && this.bytes[end - 1] !== NEWLINE && this.isBlank(at)) break;
      if (this.count % BLOCK_ROWS === 0) this.starts.push(at);
      if (this.count === 0) this.lettered = this.fields;
      this.count += 1;
      this.width = Math.max(this.width, this.fields);
      this.onRow();
      at = end;
      if (performance.now() - turnStart < TURN_MS) continue;
      await new Promise((resumed) => setTimeout(resumed));
      turnStart = performance.now();
    }
  }

  /** The fields of the rows from `from` up to `to`. */
  slice(from: number, to: number): Cells[] {
    const rows: Cells[] = [];
    const first = Math.max(0, Math.ceil(from));
    const last = Math.min(to, this.count);
    if (first >= last) return rows;
    const block = Math.floor(first / BLOCK_ROWS);
    let at = this.starts[block] ?? this.first;
    for (let row = block * BLOCK_ROWS; row < first; row++) at = this.readRow(at);
    for (let row = first; row < last; row++) {
      const cells: string[] = [];
      at = this.readRow(at, cells);
      rows.push(cells);
    }
    return rows;
  }

  private isBlank(at: number): boolean {
    const cells: string[] = [];
    this.readRow(at, cells);
    return cells.length === 1 && cells[0] === '';
  }

  /**
   * Reads the row from `at`, counting its fields, and giving them to `cells` when there is one.
   * Yields where the next row starts.
   */
  private readRow(at: number, cells: string[] | null = null): number {
    const { bytes } = this;
    this.fields = 1;
    let field = '';
    for (;;) {
      if (bytes[at] === QUOTE) {
        // A quoted run, up to its closing quote, with "" for a quote.
        for (at += 1; at < bytes.length;) {
          const quote = bytes.indexOf(QUOTE, at);
          const end = quote < 0 ? bytes.length : quote;
          if (cells) field += this.text(at, end);
          at = end + 1;
          if (bytes[at] !== QUOTE) break;
          if (cells) field += '"';
          at += 1;
        }
      }
      let end = at;
      for (let code = bytes[end]; end < bytes.length; code = bytes[++end]) {
        if (code === COMMA || code === NEWLINE || code === RETURN) break;
      }
      if (cells) field += this.text(at, end);
      if (end >= bytes.length) {
        cells?.push(field);
        return bytes.length;
      }
      cells?.push(field);
      field = '';
      if (bytes[end] === RETURN) return bytes[end + 1] === NEWLINE ? end + 2 : end + 1;
      if (bytes[end] === NEWLINE) return end + 1;
      this.fields += 1;
      at = end + 1;
    }
  }

  private text(start: number, end: number): string {
    if (start >= end) return '';
    return decoder.decode(this.bytes.subarray(start, end)).replaceAll('\r', '');
  }
}
