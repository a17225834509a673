/**
 * The rows of a sheet as the viewer draws them: a workbook's or a CSV file's are read and kept by a
 * worker, and the page holds only those it shows.
 */

import { extension } from '@/lib/paths';
import { errorMessage } from '@/lib/values';
import { readFileBytesAway } from '@/platform/commands';
import type { ViewedFile } from './kinds';
import type { Bytes } from './parts';
import type { KeptWorkbook } from './workbook';

/** What a worker hands on of a sheet it has read, for a fresh worker to go on with. */
export type KeptSheet = { workbook: KeptWorkbook };

/**
 * A CSV file's rows are its lines, a workbook's those of its first sheet. A worker that has read
 * a sheet hands it on as `kept` and is ended: all that reading made goes with it, and a fresh
 * worker, given the sheet with `resume`, holds only what the sheet needs.
 */
export type SheetRequest =
  | { type: 'open'; isCsv: boolean; bytes: Bytes }
  | { type: 'open'; isCsv: boolean; address: string }
  | { type: 'resume'; kept: KeptSheet }
  | { type: 'rows'; from: number; to: number };

export type SheetAnswer =
  | {
      type: 'progress';
      count: number;
      width: number;
      lettered: number;
      isDone: boolean;
      /** With the first count, the first rows. */
      first?: Cells[];
    }
  | { type: 'failed'; message: string }
  | { type: 'rows'; from: number; cells: Cells[] }
  | { type: 'kept'; kept: KeptSheet };

/** The buffers under the views that `value` holds, to be moved with it rather than copied. */
export function buffersOf(value: unknown, found = new Set<ArrayBuffer>()): ArrayBuffer[] {
  if (ArrayBuffer.isView(value)) {
    if (value.buffer instanceof ArrayBuffer) found.add(value.buffer);
  } else if (value && typeof value === 'object') {
    for (const item of Object.values(value)) buffersOf(item, found);
  }
  return [...found];
}

/**
 * `value` with each view that shows less than the buffer under it copied to one of its own size:
 * what goes to a fresh worker is what the views show, not the room grown behind them nor the rest
 * of the file that one was cut from.
 */
export function fitted<T>(value: T): T {
  if (ArrayBuffer.isView(value)) {
    const isFitted = value.byteOffset === 0 && value.byteLength === value.buffer.byteLength;
    return isFitted || !('slice' in value)
      ? value
      : ((value as unknown as Uint8Array).slice() as T);
  }
  if (Array.isArray(value)) return value.map(fitted) as T;
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, fitted(item)])) as T;
  }
  return value;
}

export type Cells = (string | undefined)[];

export interface SheetState {
  /** Loading until the first rows, or all of them, are read. */
  status: 'loading' | 'ready' | 'failed';
  error: string;
  /** The rows read so far, and whether there are more to come. */
  count: number;
  isDone: boolean;
  /** How many columns are drawn, and how many of those have a letter. */
  width: number;
  lettered: number;
  /** The rows at hand, from the row `from` on. */
  from: number;
  cells: Cells[];
}

export interface SheetSource {
  state(): SheetState;
  /** Calls `listener` whenever the state is another. */
  subscribe(listener: () => void): () => void;
  /** Asks for the rows from `from` up to `to`, which come with a later state. */
  want(from: number, to: number): void;
  close(): void;
}

const INITIAL: SheetState = {
  status: 'loading',
  error: '',
  count: 0,
  isDone: false,
  width: 0,
  lettered: 0,
  from: 0,
  cells: [],
};

/** A state that tells its listeners of each change. */
class Shared {
  current: SheetState = INITIAL;
  private readonly listeners = new Set<() => void>();

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  update(change: Partial<SheetState>): void {
    this.current = { ...this.current, ...change };
    this.listeners.forEach((listener) => listener());
  }

  fail(error: unknown): void {
    this.update({ status: 'failed', error: errorMessage(error) || String(error) });
  }
}

/** A sheet's rows, read by a worker of its own, which ends with `close`. */
function sourceInWorker(file: ViewedFile, isCsv: boolean): SheetSource {
  const start = () => new Worker(new URL('./sheet.worker.ts', import.meta.url), { type: 'module' });
  let worker = start();
  const shared = new Shared();
  let asked = { from: 0, to: 0 };
  let inFlight = false;
  let isStale = false;

  /** One request at a time; one asked for meanwhile goes out when its answer is in. */
  const ask = () => {
    if (inFlight) {
      isStale = true;
      return;
    }
    inFlight = true;
    isStale = false;
    worker.postMessage({ type: 'rows', ...asked } satisfies SheetRequest);
  };

  /** The worker that read the sheet is ended, and a fresh one answers from here on. */
  const resume = (kept: KeptSheet) => {
    worker.onmessage = null;
    worker.terminate();
    worker = start();
    listen();
    worker.postMessage({ type: 'resume', kept } satisfies SheetRequest, buffersOf(kept));
    // An ask that the ended worker had not answered goes to the fresh one.
    if (inFlight) {
      inFlight = false;
      ask();
    }
  };

  const onAnswer = ({ data: answer }: MessageEvent<SheetAnswer>) => {
    if (answer.type === 'failed') return shared.fail(answer.message);
    if (answer.type === 'kept') return resume(answer.kept);
    if (answer.type === 'progress') {
      const { count, width, lettered, isDone, first } = answer;
      shared.update({
        status: 'ready',
        count,
        width,
        lettered,
        isDone,
        ...(first && shared.current.cells.length === 0 && { from: 0, cells: first }),
      });
      // Rows read since, or a sheet's merged cells left out at its end, change what is drawn.
      const { current } = shared;
      if (isDone || asked.to > current.from + current.cells.length) ask();
      return;
    }
    inFlight = false;
    shared.update({ from: answer.from, cells: answer.cells });
    if (isStale) ask();
  };
  const listen = () => {
    worker.onmessage = onAnswer;
    worker.onerror = () => shared.fail(`The ${isCsv ? 'file' : 'workbook'} could not be read.`);
  };
  listen();
  // A large file goes to the worker as the address of its bytes, so that the page reads none of it.
  readFileBytesAway(file.filePath).then(
    (file) => {
      const request = { type: 'open', isCsv, ...file } satisfies SheetRequest;
      worker.postMessage(request, 'bytes' in file ? [file.bytes.buffer] : []);
    },
    (error: unknown) => shared.fail(error),
  );

  return {
    state: () => shared.current,
    subscribe: shared.subscribe,
    want(from, to) {
      if (from === asked.from && to === asked.to) return;
      asked = { from, to };
      ask();
    },
    close: () => worker.terminate(),
  };
}

/** The rows of a CSV file, or of a workbook's first sheet, for the viewer to draw. */
export function openSheet(file: ViewedFile): SheetSource {
  const isCsv = extension(file.filePath) === 'csv' || file.mimeType === 'text/csv';
  return sourceInWorker(file, isCsv);
}
