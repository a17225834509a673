/** Reads a CSV file, or a workbook's first sheet, as rows of text. */

import type { CellValue, Worksheet } from 'exceljs';
import { extension } from '@/lib/paths';
import type { ViewedFile } from './kinds';
import { type Bytes, decodeText } from './parts';

const LETTERS = 26;

/** A to Z, then AA; the first column is 0. */
export function columnLetter(index: number): string {
  const last = String.fromCharCode('A'.charCodeAt(0) + (index % LETTERS));
  return index < LETTERS ? last : columnLetter(Math.floor(index / LETTERS) - 1) + last;
}

export function parseCsv(source: string): string[][] {
  const text = source.replaceAll('\r', '');
  const rows: string[][] = [];
  let row: string[] = [];
  let field = '';
  let isQuoted = false;
  for (let at = 0; at < text.length; at++) {
    const character = text[at];
    if (isQuoted && character === '"' && text[at + 1] === '"') field += text[at++];
    else if (character === '"' && (isQuoted || field === '')) isQuoted = !isQuoted;
    else if (isQuoted || (character !== ',' && character !== '\n')) field += character;
    else {
      row.push(field);
      field = '';
      if (character === '\n') {
        rows.push(row);
        row = [];
      }
    }
  }
  if (field !== '' || row.length > 0) rows.push([...row, field]);
  return rows;
}

function cellText(value: CellValue): string {
  if (value === null || value === undefined) return '';
  // A workbook's dates have no time zone; the reader gives them as UTC.
  if (value instanceof Date) return value.toLocaleDateString(undefined, { timeZone: 'UTC' });
  if (typeof value !== 'object') return String(value);
  if ('richText' in value) return value.richText.map(({ text }) => text).join('');
  if ('hyperlink' in value) return cellText(value.text);
  if ('error' in value) return value.error;
  return cellText(value.result);
}

/** Rows without content are left out, and each row ends with its last cell. */
export function sheetRows(sheet: Worksheet | undefined): string[][] {
  const rows: string[][] = [];
  sheet?.eachRow((row) => {
    const texts: string[] = [];
    row.eachCell((cell, column) => {
      // A formula's `value` lacks a result of 0 or false.
      if (cell.master === cell)
        texts[column - 1] = cellText(cell.formula ? cell.result : cell.value);
    });
    if (texts.length > 0) rows.push(texts);
  });
  return rows;
}

export interface Grid {
  rows: string[][];
  /** How many columns are drawn, and how many of those have a letter. */
  width: number;
  lettered: number;
}

function widthOf(rows: string[][]): number {
  return rows.reduce((width, row) => Math.max(width, row.length), 0);
}

export async function readGrid(bytes: Bytes, file: ViewedFile): Promise<Grid> {
  if (extension(file.filePath) === 'csv' || file.mimeType === 'text/csv') {
    const rows = parseCsv(decodeText(bytes));
    return { rows, width: widthOf(rows), lettered: rows[0]?.length ?? 0 };
  }
  const { Workbook } = (await import('exceljs/dist/exceljs.bare.min.js')).default;
  const workbook = await new Workbook().xlsx.load(bytes.buffer);
  const rows = sheetRows(workbook.worksheets[0]);
  return { rows, width: widthOf(rows), lettered: widthOf(rows) };
}
