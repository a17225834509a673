// How soon a large workbook's first rows come in the real window, and how long the page ever stops
// answering while it is read and scrolled, each beside a peer of the same run: a workbook of ten
// rows opened in the same window, and the longest gap of the same page while nothing happens.

import { readFileSync } from 'node:fs';

import { Desktop, Key, until } from '../../tests/journeys/harness/desktop.mjs';
import {
  openedTask,
  openInViewer,
  rowShown,
  watchFirstRows,
  writeWorkbook,
} from '../../tests/journeys/harness/sheets.mjs';

// A quick run (scripts/bench --quick) shows only that it runs to the end.
const quick = Boolean(process.env.VELMAR_BENCH_QUICK);
const ROWS = quick ? 20_000 : 200_000;
const SMALL_ROWS = 10;
/** Rounds of each kind, taken in turn, so that a busy moment of the machine weighs on both. */
const ROUNDS = quick ? 1 : 3;
const FIRST_ROWS_MS = 1000;
const STALL_MS = 100;
/** How long the page is watched with nothing happening, for the quiet page's longest gap. */
const QUIET_MS = quick ? 1000 : 3000;
/** How long after the end the memory held is taken again. */
const SETTLE_MS = 1000;

const median = (values) => values.toSorted((a, b) => a - b)[values.length >> 1];
const worst = (values) => Math.max(...values);

/** Runs in the page: a beat every few milliseconds; a gap between two is a time it could not answer. */
function beat() {
  window.beats = { longest: 0, last: performance.now() };
  const next = () => {
    const now = performance.now();
    window.beats.longest = Math.max(window.beats.longest, now - window.beats.last);
    window.beats.last = now;
    setTimeout(next, 4);
  };
  next();
  addEventListener('click', () => (window.clickedAt = performance.now()), { capture: true });
}

const longestGap = (page) =>
  page.run(() => {
    const { longest } = window.beats;
    window.beats.longest = 0;
    return longest;
  });

/** The web processes' resident megabytes. */
function webMb(app) {
  const children = readFileSync(`/proc/${app.child.pid}/task/${app.child.pid}/children`, 'utf8');
  let kilobytes = 0;
  for (const pid of children.trim().split(/\s+/).filter(Boolean)) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      if (!/^Name:\s*WebKitWebProces/m.test(status)) continue;
      kilobytes += Number(status.match(/VmRSS:\s*(\d+)/)?.[1] ?? 0);
    } catch {
      // A process that ended meanwhile holds nothing.
    }
  }
  return kilobytes / 1024;
}

/** Opens a sheet, waits for its first rows, then for all, the last row and the first again. */
async function openSheet(page, app, file, rows) {
  await page.run(watchFirstRows);
  await longestGap(page);
  const before = webMb(app);
  await openInViewer(page, file);
  await until('the first rows', () => page.run(() => window.firstRowsAt !== undefined));
  // Taken in the page, so that the time to look for them is not counted.
  const firstMs = await page.run(() => window.firstRowsAt - window.clickedAt);
  const atFirst = webMb(app);
  await until('all rows read', () =>
    page.run(
      (count) => !!document.querySelector(`aside table[aria-rowcount="${count}"]`),
      rows + 1,
    ),
  );
  const allRead = webMb(app);
  await page.run(() => {
    const area = document.querySelector('aside table').parentElement;
    area.scrollTop = area.scrollHeight;
  });
  await until('the last row', () => page.run(rowShown, `${rows + 1} Item ${rows}`));
  await page.run(() => (document.querySelector('aside table').parentElement.scrollTop = 0));
  await until('the first rows again', () => page.run(rowShown, '2 Item 1 '));
  const stallMs = await longestGap(page);
  const atEnd = webMb(app);
  // What the view holds once the work of reading has been let go.
  await new Promise((done) => setTimeout(done, SETTLE_MS));
  const growth = [atFirst, allRead, atEnd, webMb(app)].map((mb) => mb - before);
  await page.type('aside button', Key.escape);
  await until('the viewer to close', () => page.run(() => !document.querySelector('aside')));
  return { firstMs, stallMs, growth };
}

const verdict = (value, limit) => (value <= limit ? 'met ' : 'MISS');

const desktop = await Desktop.create({ after() {} });
try {
  writeWorkbook(desktop, 'large.xlsx', ROWS);
  writeWorkbook(desktop, 'small.xlsx', SMALL_ROWS);
  const { page, process: app } = await openedTask(desktop, 'small.xlsx', 'large.xlsx');
  await page.run(beat);

  // The first opening only warms the engine up.
  await openSheet(page, app, 'small.xlsx', SMALL_ROWS);
  const [small, large, quiet] = [[], [], []];
  for (let round = 0; round < ROUNDS; round++) {
    await longestGap(page);
    await new Promise((done) => setTimeout(done, QUIET_MS));
    quiet.push(await longestGap(page));
    small.push(await openSheet(page, app, 'small.xlsx', SMALL_ROWS));
    large.push(await openSheet(page, app, 'large.xlsx', ROWS));
  }

  const firstMs = median(large.map((run) => run.firstMs));
  const worstFirstMs = worst(large.map((run) => run.firstMs));
  const worstStallMs = worst(large.map((run) => run.stallMs));
  const smallFirstMs = median(small.map((run) => run.firstMs));
  const stallMs = median(large.map((run) => run.stallMs));
  const quietMs = median(quiet);
  const rows = ROWS.toLocaleString('en');
  const ms = (value) => `${Math.round(value)} ms`;
  console.log(
    `${verdict(firstMs, FIRST_ROWS_MS)} first rows of ${rows} rows after the click: ${ms(firstMs)}; ` +
      `of ${SMALL_ROWS} rows: ${ms(smallFirstMs)}; ratio ${(firstMs / smallFirstMs).toFixed(2)} ` +
      `(target: at most ${FIRST_ROWS_MS} ms; medians of ${ROUNDS} rounds, the worst ${ms(worstFirstMs)})`,
  );
  console.log(
    `${verdict(stallMs, STALL_MS)} longest stall of the page while ${rows} rows are read and scrolled: ` +
      `${ms(stallMs)}; of the quiet page over ${QUIET_MS / 1000} s: ${ms(quietMs)}; ratio ` +
      `${(stallMs / Math.max(quietMs, 1)).toFixed(2)} (target: at most ${STALL_MS} ms; medians of ${ROUNDS} rounds, ` +
      `the worst ${ms(worstStallMs)})`,
  );
  const growth = (runs) =>
    [0, 1, 2, 3]
      .map((at) => `+${Math.round(median(runs.map((run) => run.growth[at])))}`)
      .join(' / ');
  console.log(
    `     web processes' growth at first rows / all read / end / a second later: ${rows} rows ${growth(large)} MB; ` +
      `${SMALL_ROWS} rows ${growth(small)} MB (medians of ${ROUNDS} rounds)`,
  );
} finally {
  await desktop.close();
}
