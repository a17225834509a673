import { Table2 } from 'lucide-react';
import { memo, type UIEvent, useState } from 'react';
import { cx } from '@/components/cx';
import { EmptyState } from '@/components/States';
import { columnLetter, type Grid } from './sheets';

/** A large sheet is drawn in portions as the user scrolls; all at once would stall the window. */
const CELLS_AT_A_TIME = 6000;
const MIN_ROWS_AT_A_TIME = 60;
/** One stray cell far to the right must not add thousands of empty ones to every row. */
const MAX_PADDED_COLUMNS = 256;
const CELL = 'border-r border-b px-2.5 py-1';
const HEADING = cx(CELL, 'sticky bg-card text-xs font-medium text-secondary select-none');

const Row = memo(function Row({
  cells,
  number,
  width,
}: {
  cells: string[];
  number: number;
  width: number;
}) {
  return (
    <tr className="hover:bg-card">
      <th scope="row" className={cx(HEADING, 'left-0')}>
        {number}
      </th>
      {Array.from(
        { length: Math.max(cells.length, Math.min(width, MAX_PADDED_COLUMNS)) },
        (_, column) => (
          <td key={column} title={cells[column]} className={cx(CELL, 'max-w-[300px] truncate')}>
            {cells[column]}
          </td>
        ),
      )}
    </tr>
  );
});

export function SheetView({ grid: { rows, width, lettered } }: { grid: Grid }) {
  const portion = Math.max(MIN_ROWS_AT_A_TIME, Math.floor(CELLS_AT_A_TIME / (width + 1)));
  const [shown, setShown] = useState(portion);
  if (rows.length === 0) return <EmptyState icon={Table2} title="Empty spreadsheet" />;

  function onScroll({ currentTarget: area }: UIEvent): void {
    const isNearEnd = area.scrollTop + 2 * area.clientHeight >= area.scrollHeight;
    if (isNearEnd && shown < rows.length) setShown(shown + portion);
  }
  return (
    <div className="min-h-0 flex-1 overflow-auto pb-16" onScroll={onScroll}>
      <table className="min-w-full border-separate border-spacing-0 text-sm tabular-nums">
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
          {rows.slice(0, shown).map((cells, index) => (
            <Row key={index} cells={cells} number={index + 1} width={width} />
          ))}
        </tbody>
      </table>
    </div>
  );
}
