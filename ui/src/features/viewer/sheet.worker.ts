/**
 * Reads a workbook away from the page, and keeps its rows: the page asks for those it draws. The
 * first rows go out as soon as they are read, then the count as it grows. Each row is kept as one
 * flat text, the JSON of its cells, which takes a fraction of what its strings and their array take.
 */

import { fetchBytes } from '@/platform/commands';
import { readFirstSheet, type SheetRow, withoutCovered } from './workbook';
import type { Bytes } from './parts';
import type { Cells, SheetAnswer, SheetRequest } from './sheetSource';

/** How often the page hears of the rows read, while there are more to come. */
const PROGRESS_MS = 100;
/** The page hears of these at once, as they are enough to fill its view. */
const FIRST_ROWS = 100;

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<SheetRequest>) => void) | null;
  postMessage(answer: SheetAnswer): void;
};

let rows: string[] = [];
/** Each row's number in the sheet. */
let numbers: number[] = [];
let width = 0;
let isDone = false;
let toldAt = 0;

function tell(): void {
  toldAt = Date.now();
  scope.postMessage({ type: 'progress', count: rows.length, width, isDone });
}

function cellsOf(row: string): Cells {
  return (JSON.parse(row) as (string | null)[]).map((cell) => cell ?? undefined);
}

function addRow(row: SheetRow): void {
  rows.push(JSON.stringify(row.cells));
  numbers.push(row.number);
  width = Math.max(width, row.cells.length);
  if (rows.length === FIRST_ROWS || Date.now() - toldAt >= PROGRESS_MS) tell();
}

/** A sheet names its merged cells only after its rows, so the rows read are mended then. */
function leaveOutCovered(ranges: Parameters<typeof withoutCovered>[1]): void {
  const whole = rows.map((row, at) => ({ number: numbers[at] ?? 0, cells: cellsOf(row) }));
  const kept = withoutCovered(whole, ranges);
  rows = kept.map((row) => JSON.stringify(row.cells));
  numbers = kept.map((row) => row.number);
  width = kept.reduce((widest, row) => Math.max(widest, row.cells.length), 0);
}

async function open(file: { bytes: Bytes } | { address: string }): Promise<void> {
  try {
    const bytes = 'bytes' in file ? file.bytes : await fetchBytes(file.address);
    const ranges = await readFirstSheet(bytes, { onRow: addRow });
    if (ranges.length > 0) leaveOutCovered(ranges);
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
    const cells = rows.slice(request.from, request.to).map(cellsOf);
    scope.postMessage({ type: 'rows', from: request.from, cells });
  }
};
