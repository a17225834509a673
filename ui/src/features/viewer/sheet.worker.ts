/**
 * Reads a workbook away from the page, and keeps its rows: the page asks for those it draws. The
 * first rows go out as soon as they are read, then the count as it grows.
 */

import { fetchBytes } from '@/platform/commands';
import { KeptRows } from './keptRows';
import type { Bytes } from './parts';
import type { SheetAnswer, SheetRequest } from './sheetSource';
import { readFirstSheet, type SheetRow } from './workbook';

/** How often the page hears of the rows read, while there are more to come. */
const PROGRESS_MS = 100;
/** The page hears of these at once, as they are enough to fill its view. */
const FIRST_ROWS = 100;

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<SheetRequest>) => void) | null;
  postMessage(answer: SheetAnswer): void;
};

const rows = new KeptRows();
let isDone = false;
let toldAt = 0;

function tell(): void {
  toldAt = Date.now();
  scope.postMessage({ type: 'progress', count: rows.count, width: rows.width, isDone });
}

function addRow(row: SheetRow): void {
  rows.add(row);
  if (rows.count === FIRST_ROWS || Date.now() - toldAt >= PROGRESS_MS) tell();
}

async function open(file: { bytes: Bytes } | { address: string }): Promise<void> {
  try {
    const bytes = 'bytes' in file ? file.bytes : await fetchBytes(file.address);
    const ranges = await readFirstSheet(bytes, { onRow: addRow, isWanted: () => !rows.isFull });
    rows.leaveOutCovered(ranges);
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
  else
    scope.postMessage({
      type: 'rows',
      from: request.from,
      cells: rows.slice(request.from, request.to),
    });
};
