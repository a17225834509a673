/**
 * Reads a workbook away from the page, and keeps its rows: the page asks for those it draws. The
 * first rows go out as soon as they are read, then the count as it grows.
 */

import { fetchBytes } from '@/platform/commands';
import { readFirstSheet, type SheetRow, withoutCovered } from './workbook';
import type { Bytes } from './parts';
import type { SheetAnswer, SheetRequest } from './sheetSource';

/** How often the page hears of the rows read, while there are more to come. */
const PROGRESS_MS = 100;
/** The page hears of these at once, as they are enough to fill its view. */
const FIRST_ROWS = 100;

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<SheetRequest>) => void) | null;
  postMessage(answer: SheetAnswer): void;
};

let rows: SheetRow[] = [];
let width = 0;
let isDone = false;
let toldAt = 0;

function tell(): void {
  toldAt = Date.now();
  scope.postMessage({ type: 'progress', count: rows.length, width, isDone });
}

function addRow(row: SheetRow): void {
  rows.push(row);
  width = Math.max(width, row.cells.length);
  if (rows.length === FIRST_ROWS || Date.now() - toldAt >= PROGRESS_MS) tell();
}

async function open(file: { bytes: Bytes } | { address: string }): Promise<void> {
  try {
    const bytes = 'bytes' in file ? file.bytes : await fetchBytes(file.address);
    const ranges = await readFirstSheet(bytes, { onRow: addRow });
    rows = withoutCovered(rows, ranges);
    width = rows.reduce((widest, row) => Math.max(widest, row.cells.length), 0);
    isDone = true;
    tell();
  } catch (error) {
    scope.postMessage({
      type: 'failed',
      message: error instanceof Error ? error.message : String(error),
    });
  }
}

scope.onmessage = ({ data: request }) => {
  if (request.type === 'open') void open(request);
  else {
    const cells = rows.slice(request.from, request.to).map((row) => row.cells);
    scope.postMessage({ type: 'rows', from: request.from, cells });
  }
};
