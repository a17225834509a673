/**
 * Reads a workbook or a CSV file away from the page, and keeps its rows: the page asks for those it
 * draws. The first rows go out as soon as they are read, then the count as it grows.
 */

import { fetchBytes } from '@/platform/commands';
import { loadArchiveLibrary } from './archive';
import type { Bytes } from './parts';
import {
  buffersOf,
  type Cells,
  fitted,
  type KeptSheet,
  type SheetAnswer,
  type SheetRequest,
} from './sheetSource';
import { CsvSheet } from './sheets';
import { WorkbookSheet } from './workbook';

/**
 * How often the page hears of the rows read, while there are more to come. Each time it draws its
 * scroll bar again, a whole frame of the window, which a busy machine pays for in the page's
 * pauses and in the time the rest takes to read.
 */
const PROGRESS_MS = 500;
/** The page hears of these at once, with the rows themselves, as they are enough to fill its view. */
const FIRST_ROWS = 100;

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<SheetRequest>) => void) | null;
  postMessage(answer: SheetAnswer, transfer?: Transferable[]): void;
};

interface Sheet {
  count: number;
  width: number;
  /** The columns with a letter: a workbook's all, a CSV file's those of its first line. */
  lettered: number;
  slice(from: number, to: number): Cells[] | Promise<Cells[]>;
  /**
   * The sheet as a fresh worker can go on with it, or null where it cannot. Counting a CSV file's
   * rows leaves little for a fresh worker to spare.
   */
  kept?(): KeptSheet | null;
}

let sheet: Sheet | null = null;
let isDone = false;
let toldAt = 0;
/** Whether the page has its first rows, or is about to. */
let firstRows: 'untold' | 'coming' | 'told' = 'untold';
/**
 * Asks for rows are answered one after another, as a workbook's may wait for its strings; the
 * sheet is handed on only after the last.
 */
let answered = Promise.resolve();

function failed(error: unknown): void {
  scope.postMessage({
    type: 'failed',
    message: error instanceof Error ? error.message : String(error),
  });
}

function tell(): void {
  toldAt = Date.now();
  // The first rows, once their strings are read, tell the count as it is then.
  if (firstRows === 'coming') return;
  const { count = 0, width = 0, lettered = 0 } = sheet ?? {};
  if (firstRows === 'told' || !sheet) {
    scope.postMessage({ type: 'progress', count, width, lettered, isDone });
    return;
  }
  // The first rows come with the first count, so that the page draws them in its first frame
  // rather than drawing empty rows and asking.
  firstRows = 'coming';
  const read = sheet;
  answered = answered
    .then(async () => {
      const first = await read.slice(0, FIRST_ROWS);
      firstRows = 'told';
      const { count, width, lettered } = read;
      scope.postMessage({ type: 'progress', count, width, lettered, isDone, first });
    })
    .catch(failed);
}

function onRow(): void {
  const count = sheet?.count ?? 0;
  if (count === FIRST_ROWS || Date.now() - toldAt >= PROGRESS_MS) tell();
}

/** A workbook's sheet, whose columns are all lettered. */
function workbookSheet(workbook = new WorkbookSheet(onRow)): {
  sheet: Sheet;
  read: (bytes: Bytes) => Promise<void>;
} {
  return {
    sheet: {
      get count() {
        return workbook.rows.count;
      },
      get width() {
        return workbook.rows.width;
      },
      get lettered() {
        return workbook.rows.width;
      },
      slice: (from, to) => workbook.slice(from, to),
      kept: () => {
        const kept = workbook.kept();
        return kept && { workbook: kept };
      },
    },
    read: (bytes) => workbook.read(bytes),
  };
}

async function open(file: { isCsv: boolean } & ({ bytes: Bytes } | { address: string })) {
  toldAt = Date.now();
  try {
    // A load that fails is told of where the archive is opened.
    if (!file.isCsv) loadArchiveLibrary().catch(() => {});
    const bytes = 'bytes' in file ? file.bytes : await fetchBytes(file.address);
    if (file.isCsv) {
      const csv = new CsvSheet(bytes, onRow);
      sheet = csv;
      await csv.read();
    } else {
      const workbook = workbookSheet();
      sheet = workbook.sheet;
      await workbook.read(bytes);
    }
    isDone = true;
    tell();
    answered = answered.then(handOn);
  } catch (error) {
    failed(error);
  }
}

/**
 * Hands the sheet read on to the page, for a fresh worker: the engine keeps much of the room that
 * reading took, and all of it goes when this worker ends. Its views are moved, not copied, so
 * nothing more is answered here.
 */
function handOn(): void {
  const whole = sheet?.kept?.();
  if (!whole) return;
  const kept = fitted(whole);
  sheet = null;
  scope.postMessage({ type: 'kept', kept }, buffersOf(kept));
}

function resume(kept: KeptSheet): void {
  sheet = workbookSheet(WorkbookSheet.from(kept.workbook)).sheet;
  isDone = true;
  // The page has its first rows from the worker that read the sheet.
  firstRows = 'told';
  tell();
}

async function answer(from: number, to: number): Promise<void> {
  const cells = sheet ? await sheet.slice(from, to) : [];
  scope.postMessage({ type: 'rows', from, cells });
}

scope.onmessage = ({ data: request }) => {
  if (request.type === 'open') void open(request);
  else if (request.type === 'resume') resume(request.kept);
  else {
    answered = answered.then(() => answer(request.from, request.to)).catch(failed);
  }
};
