/**
 * What a workbook's cells mean beyond their bytes: addresses as "AB12", shared formulas moved to the
 * cell that shares them, and the styles and serial numbers that make a number a date.
 */

import { attribute as attributeOf, child } from './xml';

/** "AB12" as its column from 0 and its row from 1. */
export function cellAddress(ref: string): { column: number; row: number } | null {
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

/** A sheet's columns, A to XFD, and its rows. */
const MAX_COLUMNS = 16_384;
const MAX_ROWS = 1_048_576;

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
      if (column < 0 || column >= MAX_COLUMNS || row < 1 || row > MAX_ROWS) return '#REF!';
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

export interface Styles {
  /** For each cell style, whether its numbers are dates. */
  dates: boolean[];
}

export function readStyles(text: string): Styles {
  const custom = new Map<number, string>();
  for (const found of text.matchAll(/<(?:[\w.-]+:)?numFmt\b([^>]*)>/g)) {
    custom.set(
      Number(attributeOf(found[1] ?? '', 'numFmtId')),
      attributeOf(found[1] ?? '', 'formatCode') ?? '',
    );
  }
  const cellStyles = child(text, 'cellXfs') ?? '';
  const dates = [...cellStyles.matchAll(/<(?:[\w.-]+:)?xf\b([^>]*)>/g)].map((found) => {
    const id = Number(attributeOf(found[1] ?? '', 'numFmtId') ?? 0);
    const code = custom.get(id);
    return code === undefined ? DATE_FORMAT_IDS.has(id) : isDateFormat(code);
  });
  return { dates };
}

/** A workbook's dates have no time zone; they are shown as the day they name. */
export function dateText(date: Date): string {
  return Number.isNaN(date.getTime())
    ? ''
    : date.toLocaleDateString(undefined, { timeZone: 'UTC' });
}

/** The first serial of the year 10000, where the calendar of serials ends. */
const END_OF_SERIALS = 2_958_466;
/** The 1900 system gives the next serial to a 29 February that never was. */
const LAST_SERIAL_BEFORE_LEAP_DAY = 59;
/** The serial of 1 January 1970 in the 1900 system, and the days from its first to the 1904 one's. */
const SERIAL_OF_1970 = 25_569;
const DAYS_FROM_1900_TO_1904 = 1462;
const DAY_MS = 86_400_000;

/** The day that a serial names, or null for a time of day alone or one past the calendar. */
export function serialDate(serial: number, date1904: boolean): Date | null {
  // As a serial of the 1900 system.
  const counted = serial + (date1904 ? DAYS_FROM_1900_TO_1904 : 0);
  if (!(serial >= 1 && Math.floor(counted) < END_OF_SERIALS)) return null;
  const isBeforeLeapDay = Math.floor(counted) <= LAST_SERIAL_BEFORE_LEAP_DAY;
  return new Date(Math.round((counted + (isBeforeLeapDay ? 1 : 0) - SERIAL_OF_1970) * DAY_MS));
}

/**
 * A date written as its text, in ISO 8601: a time without a zone is taken for one of the day it
 * names, as the workbook's are, not of the place where it is shown.
 */
export function textDate(text: string): Date {
  const trimmed = text.trim();
  const hasTime = /T\d/.test(trimmed);
  const hasZone = /(?:Z|[+-]\d\d:?\d\d)$/i.test(trimmed);
  return new Date(hasTime && !hasZone ? `${trimmed}Z` : trimmed);
}
