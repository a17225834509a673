/**
 * Reads a workbook or a CSV file away from the page, and keeps its rows: the page asks for those it
 * draws. The first rows go out as soon as they are read, then the count as it grows.
 */

import { fetchBytes } from '@/platform/commands';
import { KeptRows } from './keptRows';
import type { Bytes } from './parts';
import type { SheetAnswer, SheetRequest } from './sheetSource';
import { csvRows } from './sheets';
import { readFirstSheet, type SheetRow } from './workbook';

/** How often the page hears of the rows read, while there are more to come. */
const PROGRESS_MS = 100;
/** The page hears of these at once, as they are enough to fill its view. */
const FIRST_ROWS = 100;
/** A CSV file is parsed in turns of this long, between which the page's asks for rows are heard. */
const CSV_TURN_MS = 30;

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<SheetRequest>) => void) | null;
  postMessage(answer: SheetAnswer): void;
};

const rows = new KeptRows();
/** The columns with a letter: a workbook's all, a CSV file's those of its first line. */
let lettered: number | undefined;
let isDone = false;
let toldAt = 0;

function tell(): void {
  toldAt = Date.now();
  const { count, width } = rows;
  scope.postMessage({ type: 'progress', count, width, lettered: lettered ?? width, isDone });
}

function addRow(row: SheetRow): void {
  rows.add(row);
  if (rows.count === FIRST_ROWS || Date.now() - toldAt >= PROGRESS_MS) tell();
}

async function readCsv(bytes: Bytes): Promise<void> {
  let turnStart = performance.now();
  let number = 0;
  for (const cells of csvRows(new TextDecoder().decode(bytes))) {
    lettered ??= cells.length;
    addRow({ number: ++number, cells });
    if (rows.isFull) break;
    if (performance.now() - turnStart < CSV_TURN_MS) continue;
    await new Promise((resumed) => setTimeout(resumed));
    turnStart = performance.now();
  }
}

async function open(file: { isCsv: boolean } & ({ bytes: Bytes } | { address: string })) {
  try {
    const bytes = 'bytes' in file ? file.bytes : await fetchBytes(file.address);
    if (file.isCsv) await readCsv(bytes);
    else {
      const ranges = await readFirstSheet(bytes, { onRow: addRow, isWanted: () => !rows.isFull });
      rows.leaveOutCovered(ranges);
    }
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
