/** Reads a CSV file, or a workbook's first sheet, as rows of text. */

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
  const rows = await (await import('./workbook')).readFirstSheet(bytes);
  return { rows, width: widthOf(rows), lettered: widthOf(rows) };
}
