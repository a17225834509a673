import { Table2 } from 'lucide-react';
import { memo, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import { cx } from '@/components/cx';
import { EmptyState, LoadingState } from '@/components/States';
import { LoadFailure } from './parts';
import type { Cells, SheetSource } from './sheetSource';
import { columnLetter } from './sheets';

/** Rows are drawn only as they scroll into view, so each has the same height. */
const ROW_HEIGHT = 29;
/** Rows drawn above and below the view, so that a scroll finds them there. */
const SPARE_ROWS = 30;
/** One stray cell far to the right must not add thousands of empty ones to every row. */
const MAX_PADDED_COLUMNS = 256;
const CELL = 'border-r border-b px-2.5 py-1 whitespace-nowrap';
const HEADING = cx(CELL, 'sticky bg-card text-xs font-medium text-secondary select-none');

const Row = memo(function Row({
  cells,
  number,
  width,
}: {
  cells: Cells | undefined;
  number: number;
  width: number;
}) {
  const length = Math.max(cells?.length ?? 0, Math.min(width, MAX_PADDED_COLUMNS));
  return (
    <tr className="hover:bg-card" style={{ height: ROW_HEIGHT }}>
      <th scope="row" className={cx(HEADING, 'left-0')}>
        {number}
      </th>
      {Array.from({ length }, (_, column) => (
        <td key={column} title={cells?.[column]} className={cx(CELL, 'max-w-[300px] truncate')}>
          {cells?.[column]}
        </td>
      ))}
    </tr>
  );
});

interface Rows {
  from: number;
  to: number;
}

/**
 * The rows drawn: those that the scrolled area shows, with some to spare on either side once they
 * have been drawn. The sheet is asked for those to spare from the first, so that they are drawn
 * with their cells rather than drawn empty and then again.
 */
function useRowsInView(area: HTMLElement | null, count: number): Rows & { wanted: Rows } {
  const [view, setView] = useState({ top: 0, height: 0 });
  // Rows are drawn alone, and those to spare a frame later, where none of those drawn stay in
  // view: at first, and after a jump. Drawing rows is the page's longest work.
  const [spare, setSpare] = useState(0);
  useLayoutEffect(() => {
    if (!area) return;
    let shown = { top: 0, height: 0 };
    const measure = () => {
      const next = { top: area.scrollTop, height: area.clientHeight };
      if (Math.abs(next.top - shown.top) > shown.height + SPARE_ROWS * ROW_HEIGHT) setSpare(0);
      shown = next;
      setView(next);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(area);
    area.addEventListener('scroll', measure, { passive: true });
    return () => {
      observer.disconnect();
      area.removeEventListener('scroll', measure);
    };
  }, [area]);
  const hasRows = count > 0;
  useEffect(() => {
    if (!hasRows || spare > 0) return;
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => setSpare(SPARE_ROWS));
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [hasRows, spare]);
  const first = Math.floor(view.top / ROW_HEIGHT);
  const last = first + Math.ceil(view.height / ROW_HEIGHT);
  const around = (extra: number): Rows => {
    const from = Math.max(0, first - extra);
    return { from, to: Math.max(from, Math.min(count, last + extra)) };
  };
  return { ...around(spare), wanted: around(SPARE_ROWS) };
}

function Spacer({ rows }: { rows: number }) {
  if (rows <= 0) return null;
  return (
    <tr aria-hidden style={{ height: rows * ROW_HEIGHT }}>
      <td className="p-0" />
    </tr>
  );
}

function Table({ source }: { source: SheetSource }) {
  const sheet = useSyncExternalStore(source.subscribe, source.state);
  const [area, setArea] = useState<HTMLDivElement | null>(null);
  const { from, to, wanted } = useRowsInView(area, sheet.count);
  useEffect(() => source.want(wanted.from, wanted.to), [source, wanted.from, wanted.to]);

  if (sheet.status === 'failed') return <LoadFailure noun="spreadsheet" error={sheet.error} />;
  if (sheet.count === 0 && sheet.isDone) {
    return <EmptyState icon={Table2} title="Empty spreadsheet" />;
  }
  // The area is there while the sheet loads, so that the first rows are drawn once, in a view
  // already measured.
  const isLoading = sheet.status === 'loading';
  const { width, lettered } = sheet;
  const shown = Array.from({ length: to - from }, (_, index) => from + index);
  return (
    <div ref={setArea} className={cx('min-h-0 flex-1 overflow-auto', !isLoading && 'pb-16')}>
      {isLoading ? (
        <LoadingState>Loading...</LoadingState>
      ) : (
        <table
          aria-rowcount={sheet.count}
          className="min-w-full border-separate border-spacing-0 text-sm tabular-nums"
        >
          <thead>
            <tr>
              <th className={cx(HEADING, 'top-0 left-0 z-2 w-10')}>#</th>
              {Array.from({ length: width }, (_, column) => (
                <th key={column} scope="col" className={cx(HEADING, 'top-0 z-1')}>
                  {column < lettered && columnLetter(column)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            <Spacer rows={from} />
            {shown.map((index) => (
              <Row
                key={index}
                cells={sheet.cells[index - sheet.from]}
                number={index + 1}
                width={width}
              />
            ))}
            <Spacer rows={sheet.count - to} />
          </tbody>
        </table>
      )}
    </div>
  );
}

/** Draws the sheet of `open`'s source, which ends when the view goes. */
export function SheetView({ open }: { open: () => SheetSource }) {
  const [source, setSource] = useState<SheetSource | null>(null);
  const opened = useRef(open);
  useEffect(() => {
    const made = opened.current();
    setSource(made);
    return () => made.close();
  }, []);
  return source ? <Table source={source} /> : <LoadingState>Loading...</LoadingState>;
}
