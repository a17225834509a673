/**
 * Reads a workbook's first sheet into rows kept as bytes, handing on the count as they are read, so
 * that the first of a large sheet can be shown long before its last has been inflated. The sheet
 * is read once, over its bytes; a cell becomes a text only when its row is drawn.
 */

import {
  type Archive,
  ExactText,
  openArchive,
  type Part,
  partOf,
  rawBytesOf,
  readSmallPart,
  ValidText,
} from './archive';
import {
  cellAddress,
  dateText,
  moveFormula,
  readStyles,
  serialDate,
  textDate,
  type Styles,
} from './cellFormats';
import type { Bytes } from './parts';
import { type BlockStart, type KeptBlocks, RowBlocks } from './rowBlocks';
import {
  columnOf,
  copyStringText,
  decodedText,
  Held,
  type KeptSheetBytes,
  type KeptStrings,
  Kind,
  LT,
  numberOf,
  readPart,
  SheetBytes,
  skipCell,
  Strings,
  type Take,
  typeOf,
} from './sheetBytes';
import type { Cells } from './sheetSource';
import { attribute as attributeOf, childTag, unescapeXml } from './xml';
import {
  attribute,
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
  value,
} from './xmlBytes';

/** The rows and columns that a workbook can have; a cell beyond them is no cell. */
const MAX_ROW = 1_048_576;
const MAX_COLUMN = 16_384;
/** The cells kept of one sheet, so that memory stays bounded. */
export const MAX_CELLS = 20_000_000;
/** The room kept from one reading of a block again for the next. */
const MAX_AGAIN_ROOM = 1024 * 1024;

interface Book {
  sheet: Part;
  strings: Part | null;
  styles: Styles;
  date1904: boolean;
}

function relationTargets(
  text: string,
  from: string,
): Map<string, { target: string; type: string }> {
  const targets = new Map<string, { target: string; type: string }>();
  for (const found of text.matchAll(/<(?:[\w.-]+:)?Relationship\b([^>]*)>/g)) {
    const id = attributeOf(found[1] ?? '', 'Id');
    const target = (attributeOf(found[1] ?? '', 'Target') ?? '').replaceAll('\\', '/');
    if (!id) continue;
    const path = target.startsWith('/') ? target.slice(1) : resolvePath(from, target);
    targets.set(id, { target: path, type: attributeOf(found[1] ?? '', 'Type') ?? '' });
  }
  return targets;
}

function resolvePath(folder: string, relative: string): string {
  const parts = folder.split('/').filter(Boolean);
  for (const part of relative.split('/')) {
    if (part === '..') parts.pop();
    else if (part && part !== '.') parts.push(part);
  }
  return parts.join('/');
}

/** The package's main part is the one its relationships name, "xl/workbook.xml" as a rule. */
async function workbookPath(archive: Archive): Promise<string> {
  const relations = relationTargets(await readSmallPart(partOf(archive, '_rels/.rels')), '');
  const main = [...relations.values()].find(({ type }) => type.endsWith('/officeDocument'));
  return main?.target ?? 'xl/workbook.xml';
}

async function openBook(bytes: Bytes): Promise<Book> {
  const archive = await openArchive(bytes);
  const path = await workbookPath(archive);
  const workbook = await readSmallPart(partOf(archive, path));
  if (!/<(?:[\w.-]+:)?workbook\b/.test(workbook)) throw new Error('This is not a workbook.');
  const folder = path.split('/').slice(0, -1).join('/');
  const name = path.split('/').at(-1) ?? '';
  const relations = relationTargets(
    await readSmallPart(partOf(archive, `${folder}/_rels/${name}.rels`)),
    folder,
  );
  const ofType = (type: string) =>
    [...relations.values()].find((relation) => relation.type.endsWith(`/${type}`))?.target;

  const sheets = [...workbook.matchAll(/<(?:[\w.-]+:)?sheet\b([^>]*)>/g)].map(
    (found) => relations.get(attributeOf(found[1] ?? '', 'id') ?? '') ?? null,
  );
  const first = sheets.find((relation) => relation?.type.endsWith('/worksheet'));
  const sheet = first ? partOf(archive, first.target) : null;
  if (!sheet) throw new Error('The workbook has no sheet.');
  const strings = ofType('sharedStrings');
  const styles = ofType('styles');
  const properties = childTag(workbook, 'workbookPr');
  return {
    sheet,
    strings: strings ? partOf(archive, strings) : null,
    styles: readStyles(styles ? await readSmallPart(partOf(archive, styles)) : ''),
    date1904: /^(1|true)$/.test(attributeOf(properties, 'date1904') ?? ''),
  };
}

const ROW = nameBytes('row');
const CELL = nameBytes('c');
const VALUE = nameBytes('v');
const FORMULA = nameBytes('f');
const INLINE = nameBytes('is');
const MERGED = nameBytes('mergeCell');
const REFERENCE = nameBytes('r');
const TYPE = nameBytes('t');
const STYLE = nameBytes('s');
const SHARED_INDEX = nameBytes('si');
const RANGE = nameBytes('ref');
const SHARED = nameBytes('shared');
/** Above the indexes and styles that a cell can name. */
const MAX_INDEX = 2 ** 32 - 1;
interface SharedFormula {
  formula: string;
  column: number;
  row: number;
}

type Range = { from: { column: number; row: number }; to: { column: number; row: number } };

/** Where a cell's value, formula and inline text lie, as its reading found them. */
const found = {
  value: -1,
  valueEnd: -1,
  formula: -1,
  formulaEnd: -1,
  isShared: false,
  index: '',
  inline: -1,
  inlineEnd: -1,
};

export interface KeptWorkbook {
  rows: KeptBlocks;
  source: KeptSheetBytes;
  strings: KeptStrings;
  styles: Pick<Book, 'styles' | 'date1904'>;
  shared: [string, SharedFormula[]][];
}

/** The first sheet of a workbook, read into rows of bytes that are shown as texts when drawn. */
export class WorkbookSheet {
  rows: RowBlocks;
  /** How the sheet's numbers are shown; the archive itself is not kept once the sheet is read. */
  private styles: Pick<Book, 'styles' | 'date1904'> = { styles: { dates: [] }, date1904: false };
  private strings: Strings | null = null;
  private readonly ranges: Range[] = [];
  /**
   * Each shared formula's first cells by the index they give, in the sheet's order: an index may
   * be given again for another formula further on, and a block read again finds the one before it.
   */
  private readonly shared = new Map<string, SharedFormula[]>();
  private readonly row = new ByteWriter();
  /** A cell's text, before it goes into the row behind its length. */
  private readonly text = new ByteWriter();
  private cellColumn = -1;
  private nextRow = 1;
  private nextColumn = 0;
  private cells = 0;
  private isStopped = false;
  /** The sheet's bytes, kept where its rows can be read from them again. */
  private source: SheetBytes | null = null;
  /** Where the row being read starts in the sheet. */
  private rowStart = -1;
  /** While a block is read again: its rows as a block keeps them, how many are read and wanted. */
  private again: { rows: ByteWriter; read: number; count: number } | null = null;
  /**
   * What holds the sheet's text, and the rows, while a block is read again: one of each for all
   * such reads, as a page that scrolls far reads a block again at every step.
   */
  private againHeld: Held | null = null;
  private againRows: ByteWriter | null = null;

  constructor(
    /** Called with each row kept, as it is read. */
    private readonly onRow: () => void = () => {},
    private readonly maxBytes?: number,
  ) {
    this.rows = new RowBlocks(maxBytes);
  }

  /**
   * What a worker of its own needs to go on showing the sheet once it is read, as plain data: the
   * one that read it then ends, with all that reading made. Null where its rows cannot all be
   * read again.
   */
  kept(): KeptWorkbook | null {
    const rows = this.rows.kept();
    if (!rows || !this.source || !this.strings) return null;
    return {
      rows,
      source: this.source.kept(),
      strings: this.strings.kept(),
      styles: this.styles,
      shared: [...this.shared],
    };
  }

  static from(kept: KeptWorkbook): WorkbookSheet {
    const sheet = new WorkbookSheet();
    sheet.source = SheetBytes.from(kept.source);
    sheet.rows = RowBlocks.from(kept.rows, (start, count) => sheet.readAgain(start, count));
    sheet.strings = Strings.from(kept.strings);
    sheet.styles = kept.styles;
    kept.shared.forEach(([index, formula]) => sheet.shared.set(index, formula));
    return sheet;
  }

  /** Reads the first sheet whole, or as far as its rows may be kept. */
  async read(bytes: Bytes): Promise<void> {
    const book = await openBook(bytes);
    this.styles = { styles: book.styles, date1904: book.date1904 };
    const strings = (this.strings = new Strings(book.strings));
    // A sheet that is most of the file is kept as a view of the file's bytes rather than a copy.
    const view = rawBytesOf(book.sheet);
    const raw =
      view && view.bytes.length * 2 < bytes.length ? { ...view, bytes: view.bytes.slice() } : view;
    const take: Take = (bytes, start, end, base) => this.take(bytes, start, end, base);
    if (raw) {
      // The archive is let go once the sheet is read: a block of rows out of view is read again
      // from the sheet's own bytes.
      const source = new SheetBytes(raw.bytes, raw.isDeflated);
      this.source = source;
      this.rows.reload = (start, count) => this.readAgain(start, count);
      const held = new Held();
      const text = new ExactText();
      await source.readAll((chunk) => {
        const going = held.push(text.of(chunk), take);
        // Where the text had to be mended, its bytes no longer lie where the sheet has them.
        if (!text.isExact) this.rows.canDrop = false;
        return going;
      });
      held.push(text.end(), take);
    } else await readPart(book.sheet, take);
    await strings.read;
    // A sheet names its merged cells only after its rows, so the rows kept are mended then.
    if (this.ranges.length > 0) this.leaveOutCovered();
  }

  /** The cells of the rows from `from` up to `to`, once the strings that they name are read. */
  async slice(from: number, to: number): Promise<Cells[]> {
    let named = 0;
    this.rows.forEach(from, to, (row, end) => {
      row.number();
      while (row.at < end) {
        row.number();
        if ((row.bytes[row.at] ?? 0) === Kind.Shared) {
          row.at++;
          named = Math.max(named, row.number());
        } else skipCell(row);
      }
    });
    await this.strings?.waitFor(named);
    this.rows.keepNear(from, to);
    const rows: Cells[] = [];
    this.rows.forEach(from, to, (row, end) => {
      const cells: Cells = [];
      row.number();
      while (row.at < end) {
        const column = row.number();
        cells[column] = this.shown(row);
      }
      rows.push(cells);
    });
    return rows;
  }

  private shown(row: ByteReader): string {
    const kind = row.byte() as number;
    if (kind === Kind.True || kind === Kind.False) return kind === Kind.True ? 'true' : 'false';
    if (kind === Kind.Shared) return this.strings?.at(row.number() - 1) ?? '';
    const style = kind === Kind.Number ? row.number() - 1 : -1;
    const length = row.number();
    const text = textOf(row.bytes, row.at, row.at + length);
    row.at += length;
    if (kind === Kind.Text) return text;
    if (kind === Kind.Date) return dateText(textDate(text));
    const number = Number(text);
    if (Number.isNaN(number)) return text;
    const date = this.styles.styles.dates[style] ? serialDate(number, this.styles.date1904) : null;
    return date ? dateText(date) : String(number);
  }

  /** Reads the rows of a block again from where it starts, as its bytes are kept. */
  private readAgain(start: BlockStart, count: number): Uint8Array {
    const { source } = this;
    if (!source) return new Uint8Array();
    const rows = (this.againRows ??= new ByteWriter());
    rows.clear();
    const saved = { nextRow: this.nextRow, isStopped: this.isStopped, rowStart: this.rowStart };
    this.again = { rows, read: 0, count };
    this.nextRow = start.nextRow;
    this.isStopped = false;
    try {
      const held = (this.againHeld ??= new Held());
      held.reset(start.offset);
      const text = new ValidText();
      const take: Take = (bytes, from, end, base) => this.take(bytes, from, end, base);
      source.read(start.offset, (chunk) => held.push(text.of(chunk), take));
    } finally {
      ({ nextRow: this.nextRow, isStopped: this.isStopped, rowStart: this.rowStart } = saved);
      this.again = null;
    }
    const block = rows.take();
    // The room that a block of very long rows grew is not kept for the next.
    if (rows.bytes.length > MAX_AGAIN_ROOM) this.againRows = null;
    return block;
  }

  private take(bytes: Uint8Array, start: number, end: number, base = 0): number {
    for (let at = start; ;) {
      const lt = bytes.indexOf(LT, at);
      if (lt < 0 || lt >= end) return end;
      if (!readTag(bytes, lt, end)) return lt;
      if (isOpening(bytes, ROW)) {
        this.rowStart = base + lt;
        const next = this.readRow(bytes, end);
        if (next < 0) return lt;
        if (this.isStopped) return -1;
        at = next;
      } else if (this.again) {
        at = tag.end;
      } else if (isOpening(bytes, MERGED)) {
        if (attribute(bytes, RANGE)) this.addRange(textOf(bytes, value.start, value.end));
        at = tag.end;
      } else at = tag.end;
    }
  }

  private addRange(text: string): void {
    const [from, to] = unescapeXml(text).split(':').map(cellAddress);
    if (from && to) this.ranges.push({ from, to });
  }

  /** Reads the row whose opening tag was read last; yields where it ends, or -1 before its end. */
  private readRow(bytes: Uint8Array, end: number): number {
    const number = attribute(bytes, REFERENCE)
      ? numberOf(bytes, value.start, value.end)
      : this.nextRow;
    if (!(number >= 1 && number <= MAX_ROW)) {
      if (tag.isEmpty) return tag.end;
      return closingOf(bytes, ROW, tag.end, end) < 0 ? -1 : tag.end;
    }
    let width = 0;
    this.row.clear();
    this.row.number(number);
    this.nextColumn = 0;
    let at = tag.end;
    if (!tag.isEmpty) {
      for (;;) {
        const lt = bytes.indexOf(LT, at);
        if (lt < 0 || lt >= end || !readTag(bytes, lt, end)) return -1;
        if (tag.isClosing && bytesAre(bytes, tag.name, tag.nameEnd, ROW)) {
          at = tag.end;
          break;
        }
        if (!isOpening(bytes, CELL)) {
          at = tag.end;
          continue;
        }
        at = this.readCell(bytes, end, number);
        if (at < 0) return -1;
        if (this.cellColumn >= 0) width = Math.max(width, this.cellColumn + 1);
      }
    }
    const nextRow = this.nextRow;
    this.nextRow = number + 1;
    if (width === 0) return at;
    if (this.again) {
      // As a block keeps its rows: each behind its length.
      this.again.rows.number(this.row.length);
      this.again.rows.copy(this.row.bytes, 0, this.row.length);
      this.isStopped = ++this.again.read >= this.again.count;
      return at;
    }
    this.cells += width;
    if (this.cells > MAX_CELLS) {
      this.isStopped = true;
      return at;
    }
    this.rows.add(this.row, width, this.rowStart, nextRow);
    this.isStopped = this.rows.isFull;
    if (!this.isStopped) this.onRow();
    return at;
  }

  /**
   * Reads the cell whose opening tag was read last into the row. Yields where it ends, or -1
   * before its end, and leaves its column in `cellColumn`, -1 when it shows nothing.
   */
  private readCell(bytes: Uint8Array, end: number, row: number): number {
    this.cellColumn = -1;
    const address = attribute(bytes, REFERENCE) ? columnOf(bytes, value.start, value.end) : -1;
    const column = address >= 0 ? address : this.nextColumn;
    this.nextColumn = column + 1;
    const type = attribute(bytes, TYPE) ? typeOf(bytes, value.start, value.end) : 'n';
    const style = attribute(bytes, STYLE) ? numberOf(bytes, value.start, value.end) : 0;
    const cellEnd = this.findParts(bytes, end);
    if (cellEnd < 0 || column >= MAX_COLUMN) return cellEnd;
    const formula = this.formulaOf(bytes, row, column);
    const { value: valueStart, valueEnd } = found;
    const text = this.text;
    text.clear();
    let kind: number = Kind.Text;
    if (type === 'inlineStr') {
      if (found.inline >= 0) copyStringText(bytes, found.inline, found.inlineEnd, text);
    } else if (valueStart < 0 || valueStart === valueEnd) {
      // A formula of text whose result is empty shows nothing; any other shows itself.
      if (formula === undefined) return cellEnd;
      if (type !== 'str') text.text(`=${formula}`);
    } else if (type === 's' || type === 'b') {
      this.row.number(column);
      this.cellColumn = column;
      if (type === 'b') {
        const isTrue = decodedText(bytes, valueStart, valueEnd).trim() === '1';
        this.row.byte(isTrue ? Kind.True : Kind.False);
        return cellEnd;
      }
      const index = numberOf(bytes, valueStart, valueEnd);
      this.row.byte(Kind.Shared);
      this.row.number(Number.isInteger(index) && index >= 0 && index < MAX_INDEX ? index + 1 : 0);
      return cellEnd;
    } else {
      copyText(bytes, valueStart, valueEnd, text);
      if (type === 'd') kind = Kind.Date;
      else if (type !== 'str' && type !== 'e') kind = Kind.Number;
    }
    this.row.number(column);
    this.row.byte(kind);
    if (kind === Kind.Number) {
      this.row.number(Number.isInteger(style) && style >= 0 && style < MAX_INDEX ? style + 1 : 0);
    }
    this.row.number(text.length);
    this.row.copy(text.bytes, 0, text.length);
    this.cellColumn = column;
    return cellEnd;
  }

  /** Finds the value, formula and inline text of the cell whose tag was read last; yields its end. */
  private findParts(bytes: Uint8Array, end: number): number {
    found.value = found.valueEnd = found.formula = found.formulaEnd = found.inline = -1;
    found.isShared = false;
    found.index = '';
    if (tag.isEmpty) return tag.end;
    for (let at = tag.end; ;) {
      const lt = bytes.indexOf(LT, at);
      if (lt < 0 || lt >= end || !readTag(bytes, lt, end)) return -1;
      if (tag.isClosing && bytesAre(bytes, tag.name, tag.nameEnd, CELL)) return tag.end;
      at = tag.end;
      if (tag.isClosing) continue;
      const isValue = found.value < 0 && isOpening(bytes, VALUE);
      const isFormula = found.formula < 0 && isOpening(bytes, FORMULA);
      const isInline = found.inline < 0 && isOpening(bytes, INLINE);
      if (!isValue && !isFormula && !isInline) continue;
      if (isFormula) {
        found.isShared = attribute(bytes, TYPE) && bytesAre(bytes, value.start, value.end, SHARED);
        if (found.isShared && attribute(bytes, SHARED_INDEX)) {
          found.index = decodedText(bytes, value.start, value.end);
        }
      }
      let content = tag.end;
      let contentEnd = tag.end;
      if (!tag.isEmpty) {
        const name = isValue ? VALUE : isFormula ? FORMULA : INLINE;
        contentEnd = closingOf(bytes, name, content, end);
        if (contentEnd < 0) return -1;
        at = tag.end;
      } else content = contentEnd = tag.end;
      if (isValue) {
        found.value = content;
        found.valueEnd = contentEnd;
      } else if (isFormula) {
        found.formula = content;
        found.formulaEnd = contentEnd;
      } else {
        found.inline = content;
        found.inlineEnd = contentEnd;
      }
    }
  }

  /** The cell's formula, a shared one moved to the cell; a shared one's first cell is kept. */
  private formulaOf(bytes: Uint8Array, row: number, column: number): string | undefined {
    if (found.formula < 0) return undefined;
    const isEmpty = found.formula === found.formulaEnd;
    if (found.isShared && !isEmpty) {
      const formula = decodedText(bytes, found.formula, found.formulaEnd);
      this.share(found.index, { formula, row, column });
      return formula;
    }
    // Only a cell without a value shows its formula.
    const isNeeded = found.value < 0 || found.value === found.valueEnd;
    if (!isNeeded) return '';
    if (!found.isShared) return decodedText(bytes, found.formula, found.formulaEnd);
    const master = this.sharedBefore(found.index, row, column);
    return master && moveFormula(master.formula, row - master.row, column - master.column);
  }

  private share(index: string, formula: SharedFormula): void {
    const formulas = this.shared.get(index) ?? [];
    this.shared.set(index, formulas);
    const at = this.countBefore(formulas, formula.row, formula.column);
    const there = formulas[at];
    if (there && there.row === formula.row && there.column === formula.column) return;
    formulas.splice(at, 0, formula);
  }

  /** The shared formula of the index whose first cell comes last before the cell. */
  private sharedBefore(index: string, row: number, column: number): SharedFormula | undefined {
    const formulas = this.shared.get(index) ?? [];
    return formulas[this.countBefore(formulas, row, column) - 1];
  }

  /** How many of the formulas have their first cell before the cell. */
  private countBefore(formulas: SharedFormula[], row: number, column: number): number {
    let [low, high] = [0, formulas.length];
    while (low < high) {
      const middle = (low + high) >> 1;
      const { row: at, column: atColumn } = formulas[middle] as SharedFormula;
      if (at < row || (at === row && atColumn < column)) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  /** Leaves out the cells that a merged range covers but that are not its top-left one. */
  private leaveOutCovered(): void {
    const kept = this.rows;
    this.rows = new RowBlocks(this.maxBytes);
    const covers = (row: number, column: number) =>
      this.ranges.some(
        ({ from, to }) =>
          row >= from.row &&
          row <= to.row &&
          column >= from.column &&
          column <= to.column &&
          !(row === from.row && column === from.column),
      );
    kept.forEach(0, kept.count, (reader, end) => {
      const number = reader.number();
      this.row.clear();
      this.row.number(number);
      let width = 0;
      while (reader.at < end) {
        const start = reader.at;
        const column = reader.number();
        skipCell(reader);
        if (covers(number, column)) continue;
        this.row.copy(reader.bytes, start, reader.at);
        width = Math.max(width, column + 1);
      }
      if (width > 0) this.rows.add(this.row, width);
    });
    this.rows.isFull = kept.isFull;
  }
}
