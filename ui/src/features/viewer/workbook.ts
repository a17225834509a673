/**
 * Reads a workbook's first sheet as rows of shown text, handing the rows on as they are read, so
 * that the first of a large sheet can be shown long before its last has been inflated.
 */

import {
  type Archive,
  forEachChunk,
  openArchive,
  type Part,
  partOf,
  readSmallPart,
} from './archive';
import { JoinedTexts } from './joinedTexts';
import type { Bytes } from './parts';
import {
  attribute,
  child,
  childTag,
  openingTag,
  streamElements,
  type TextInChunks,
  unescapeXml,
} from './xml';

/** A row of the sheet: its number there, and its cells' texts, each at its column (from 0). */
export interface SheetRow {
  number: number;
  cells: (string | undefined)[];
}

/** The rows and columns that a workbook can have; a cell beyond them is no cell. */
const MAX_ROW = 1_048_576;
const MAX_COLUMN = 16_384;
/** The cells kept of one sheet, and the characters of its strings, so that memory stays bounded. */
export const MAX_CELLS = 20_000_000;
const MAX_STRING_CHARS = 160 * 1024 * 1024;

/** A part's text as it is inflated. */
function textOf(part: Part): TextInChunks {
  return (onChunk) => forEachChunk(part, onChunk);
}

/** The texts of a rich or plain string, without its phonetic guides. */
function stringText(element: string): string {
  const runs = element.replace(/<(?:[\w.-]+:)?rPh\b[\s\S]*?<\/(?:[\w.-]+:)?rPh>/g, '');
  let text = '';
  for (const found of runs.matchAll(
    /<(?:[\w.-]+:)?t\b[^>]*?(?:\/>|>([\s\S]*?)<\/(?:[\w.-]+:)?t>)/g,
  )) {
    text += unescapeXml(found[1] ?? '');
  }
  return text;
}

/** "AB12" as its column from 0 and its row from 1. */
function cellAddress(ref: string): { column: number; row: number } | null {
  const found = /^\$?([A-Za-z]{1,3})\$?(\d{1,7})$/.exec(ref.trim());
  if (!found) return null;
  let column = 0;
  for (const letter of (found[1] ?? '').toUpperCase())
    column = column * 26 + letter.charCodeAt(0) - 64;
  return { column: column - 1, row: Number(found[2]) };
}

function columnName(column: number): string {
  let name = '';
  for (let rest = column + 1; rest > 0; rest = Math.floor((rest - 1) / 26)) {
    name = String.fromCharCode(65 + ((rest - 1) % 26)) + name;
  }
  return name;
}

/**
 * A shared formula as it stands in another cell: its relative references move with it. Texts and
 * quoted sheet names stay as they are.
 */
export function moveFormula(formula: string, rows: number, columns: number): string {
  return formula.replace(
    /("[^"]*"|'[^']*')|(\$?)([A-Za-z]{1,3})(\$?)(\d{1,7})(?![\w(])/g,
    (whole, quoted, fixColumn, letters, fixRow, number, offset: number) => {
      if (quoted) return whole;
      const before = formula[offset - 1] ?? '';
      if (/[\w.]/.test(before)) return whole;
      const at = cellAddress(`${letters}${number}`);
      if (!at) return whole;
      const column = fixColumn ? at.column : at.column + columns;
      const row = fixRow ? at.row : at.row + rows;
      if (column < 0 || row < 1) return '#REF!';
      return `${fixColumn}${columnName(column)}${fixRow}${row}`;
    },
  );
}

/** Built-in number formats that show a date or a time. */
const DATE_FORMAT_IDS = new Set([
  14, 15, 16, 17, 18, 19, 20, 21, 22, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 45, 46, 47, 50, 51,
  52, 53, 54, 55, 56, 57, 58,
]);

function isDateFormat(code: string): boolean {
  const bare = code
    .replace(/\[[^\]]*]/g, '')
    .replace(/"[^"]*"/g, '')
    .replace(/\\./g, '');
  return /[ymdhs]/i.test(bare.replace(/general/gi, ''));
}

interface Styles {
  /** For each cell style, whether its numbers are dates. */
  dates: boolean[];
}

function readStyles(text: string): Styles {
  const custom = new Map<number, string>();
  for (const found of text.matchAll(/<(?:[\w.-]+:)?numFmt\b([^>]*)>/g)) {
    custom.set(
      Number(attribute(found[1] ?? '', 'numFmtId')),
      attribute(found[1] ?? '', 'formatCode') ?? '',
    );
  }
  const cellStyles = child(text, 'cellXfs') ?? '';
  const dates = [...cellStyles.matchAll(/<(?:[\w.-]+:)?xf\b([^>]*)>/g)].map((found) => {
    const id = Number(attribute(found[1] ?? '', 'numFmtId') ?? 0);
    const code = custom.get(id);
    return code === undefined ? DATE_FORMAT_IDS.has(id) : isDateFormat(code);
  });
  return { dates };
}

/** A workbook's dates have no time zone; they are shown as the day they name. */
function dateText(date: Date): string {
  return Number.isNaN(date.getTime())
    ? ''
    : date.toLocaleDateString(undefined, { timeZone: 'UTC' });
}

function serialDate(serial: number, date1904: boolean): Date {
  const DAY_MS = 86_400_000;
  return new Date(Math.round((serial - (date1904 ? -1462 : 25569)) * DAY_MS));
}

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
    const id = attribute(found[1] ?? '', 'Id');
    const target = (attribute(found[1] ?? '', 'Target') ?? '').replaceAll('\\', '/');
    if (!id) continue;
    const path = target.startsWith('/') ? target.slice(1) : resolvePath(from, target);
    targets.set(id, { target: path, type: attribute(found[1] ?? '', 'Type') ?? '' });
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
    (found) => relations.get(attribute(found[1] ?? '', 'id') ?? '') ?? null,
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
    date1904: /^(1|true)$/.test(attribute(properties, 'date1904') ?? ''),
  };
}

/**
 * The shared strings, read in the background: the first rows of a sheet need only the first of
 * them, and need not wait for all.
 */
class Strings {
  readonly all = new JoinedTexts();
  readonly read: Promise<void>;
  private characters = 0;
  private waiting: { count: number; resume: () => void }[] = [];

  constructor(part: Part | null) {
    this.read = (
      part ? streamElements(textOf(part), 'si', (element) => this.add(element)) : Promise.resolve()
    )
      .then(() => {
        if (this.characters > MAX_STRING_CHARS) {
          throw new Error('The workbook holds too much text to show.');
        }
      })
      .finally(() => this.wake(Infinity));
    // Whoever waits hears of a failure from `read`.
    this.read.catch(() => {});
  }

  /** Resolves once the first `count` strings are read, or all of them are. */
  async waitFor(count: number): Promise<void> {
    if (count <= this.all.count) return;
    await new Promise<void>((resume) => this.waiting.push({ count, resume }));
  }

  private add(element: string): boolean {
    const text = stringText(element);
    this.characters += text.length;
    if (this.characters > MAX_STRING_CHARS) return false;
    this.all.push(text);
    if (this.waiting.length > 0) this.wake(this.all.count);
    return true;
  }

  private wake(count: number): void {
    const ready = this.waiting.filter((waiter) => waiter.count <= count);
    this.waiting = this.waiting.filter((waiter) => waiter.count > count);
    ready.forEach(({ resume }) => resume());
  }
}

/** The highest shared string that the rows' cells name, plus one. */
function stringsNamed(elements: string[]): number {
  let count = 0;
  for (const element of elements) {
    for (const found of element.matchAll(
      /<(?:[\w.-]+:)?c(?=[\s>])[^>]*?\bt=["']s["'][^>]*>[\s\S]*?<(?:[\w.-]+:)?v>\s*(\d+)/g,
    )) {
      count = Math.max(count, Number(found[1]) + 1);
    }
  }
  return count;
}

interface SharedFormula {
  formula: string;
  column: number;
  row: number;
}

/** Reads the cells of one row as the window shows them. */
class RowReader {
  private readonly shared = new Map<string, SharedFormula>();
  private nextRow = 1;

  constructor(
    private readonly book: Book,
    private readonly strings: JoinedTexts,
  ) {}

  read(element: string): SheetRow | null {
    const number = Number(attribute(openingTag(element), 'r') ?? this.nextRow);
    if (!(number >= 1 && number <= MAX_ROW)) return null;
    this.nextRow = number + 1;
    const cells: (string | undefined)[] = [];
    let nextColumn = 0;
    for (const found of element.matchAll(
      /<(?:[\w.-]+:)?c(?=[\s/>])([^>]*?)(?:\/>|>([\s\S]*?)<\/(?:[\w.-]+:)?c\s*>)/g,
    )) {
      const ref = attribute(found[1] ?? '', 'r');
      const column = (ref ? cellAddress(ref)?.column : undefined) ?? nextColumn;
      nextColumn = column + 1;
      if (column >= MAX_COLUMN) continue;
      const text = this.cellText(found[1] ?? '', found[2] ?? '', number, column);
      if (text !== undefined) cells[column] = text;
    }
    return cells.length > 0 ? { number, cells } : null;
  }

  private cellText(tag: string, body: string, row: number, column: number): string | undefined {
    const type = attribute(tag, 't') ?? 'n';
    const value = child(body, 'v');
    const formula = this.formulaOf(body, row, column);
    if (type === 'inlineStr') return stringText(child(body, 'is') ?? '');
    if (value === undefined || value === '') {
      // A formula of text whose result is empty shows nothing; any other shows itself.
      if (formula === undefined) return undefined;
      return type === 'str' ? '' : `=${formula}`;
    }
    const text = unescapeXml(value);
    switch (type) {
      case 's':
        return this.strings.at(Number(text)) ?? '';
      case 'b':
        return text.trim() === '1' ? 'true' : 'false';
      case 'str':
      case 'e':
        return text;
      case 'd':
        return dateText(new Date(text));
    }
    const number = Number(text);
    if (Number.isNaN(number)) return text;
    const style = Number(attribute(tag, 's') ?? 0);
    return this.book.styles.dates[style]
      ? dateText(serialDate(number, this.book.date1904))
      : String(number);
  }

  /** The cell's formula, a shared one moved to the cell. */
  private formulaOf(body: string, row: number, column: number): string | undefined {
    const text = child(body, 'f');
    if (text === undefined) return undefined;
    const tag = childTag(body, 'f');
    const formula = unescapeXml(text);
    if (attribute(tag, 't') !== 'shared') return formula;
    const index = attribute(tag, 'si') ?? '';
    if (formula) {
      this.shared.set(index, { formula, row, column });
      return formula;
    }
    const master = this.shared.get(index);
    return master && moveFormula(master.formula, row - master.row, column - master.column);
  }
}

/** The ranges of merged cells, from what follows the sheet's rows. */
export function mergedRanges(
  text: string,
): { from: { column: number; row: number }; to: { column: number; row: number } }[] {
  const ranges = [];
  for (const found of text.matchAll(/<(?:[\w.-]+:)?mergeCell\b([^>]*)>/g)) {
    const [from, to] = (attribute(found[1] ?? '', 'ref') ?? '').split(':').map(cellAddress);
    if (from && to) ranges.push({ from, to });
  }
  return ranges;
}

export interface SheetReading {
  /** Called with each row as it is read, in the sheet's order. */
  onRow: (row: SheetRow) => void;
  /** Whether to go on; checked at every row. */
  isWanted?: () => boolean;
}

/** Rows read and shown before the rest of the shared strings are at hand. */
const FIRST_ROWS = 100;

/**
 * Reads the first sheet: each row with content goes to `onRow` as soon as it is read. Yields the
 * merged ranges, which a sheet names only after its rows.
 */
export async function readFirstSheet(bytes: Bytes, reading: SheetReading) {
  const book = await openBook(bytes);
  const strings = new Strings(book.strings);
  const reader = new RowReader(book, strings.all);
  let cells = 0;
  const take = (element: string) => {
    const row = reader.read(element);
    if (!row) return true;
    cells += row.cells.length;
    if (cells > MAX_CELLS) return false;
    reading.onRow(row);
    return true;
  };

  // The first rows, with the strings they name, are shown while the others are read.
  const first: string[] = [];
  await streamElements(textOf(book.sheet), 'row', (element) => first.push(element) < FIRST_ROWS);
  await strings.waitFor(stringsNamed(first));
  first.forEach(take);
  await strings.read;

  let rest = '';
  let skipped = 0;
  await streamElements(
    textOf(book.sheet),
    'row',
    (element) => {
      if (skipped < first.length) {
        skipped += 1;
        return true;
      }
      if (reading.isWanted && !reading.isWanted()) return false;
      return take(element);
    },
    (text) => (rest = text),
  );
  return mergedRanges(rest);
}

/** Leaves out the cells that a merged range covers but that are not its top-left one. */
export function withoutCovered(
  rows: SheetRow[],
  ranges: ReturnType<typeof mergedRanges>,
): SheetRow[] {
  if (ranges.length === 0) return rows;
  for (const row of rows) {
    for (const { from, to } of ranges) {
      if (row.number < from.row || row.number > to.row) continue;
      const first = row.number === from.row ? from.column + 1 : from.column;
      for (let column = first; column <= to.column && column < row.cells.length; column++) {
        row.cells[column] = undefined;
      }
    }
    while (row.cells.length > 0 && row.cells.at(-1) === undefined) row.cells.pop();
  }
  return rows.filter((row) => row.cells.length > 0);
}
