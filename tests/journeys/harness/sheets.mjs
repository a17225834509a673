// Large sheets in the viewer, as the journeys and the benchmarks open them.

import { join } from 'node:path';

import { newTask, scriptAgent, send, signUp, waitUntilIdle, WORKSPACE } from './user.mjs';

/** A workbook of a header and the given rows, whose first cells are Item 1 on. */
export function writeWorkbook(desktop, name, rows) {
  desktop.run(
    '/usr/bin/python3',
    join(import.meta.dirname, 'big_workbook.py'),
    `${WORKSPACE}/${name}`,
    `${rows}`,
  );
}

/** The window launched and signed in, with a task whose answer lists the files to open. */
export async function openedTask(desktop, ...files) {
  const tools = files.map((path) => ({ name: 'show_file', input: { path } }));
  await scriptAgent(desktop, { tools }, { text: 'Here it is.' });
  const launched = await desktop.launch();
  const { page } = launched;
  await signUp(desktop, page);
  await newTask(page);
  await send(page, `Show ${files.join(' and ')}`);
  await page.waitForText('Here it is.');
  await waitUntilIdle(page);
  return launched;
}

/** Opens `file` from the task's answer in the viewer. */
export function openInViewer(page, file) {
  return page.click(`div:has(> p[title$="/${file}"]) + div [title="Open in Viewer"]`);
}

/**
 * Runs in the page: sets `window.firstRows` to the count of rows read when the first cell of the
 * sheet is drawn, taken in the very change of the page that drew it, and `window.firstRowsAt` to
 * the time once the frame that shows them has been painted.
 */
export function watchFirstRows() {
  delete window.firstRows;
  delete window.firstRowsAt;
  const observer = new MutationObserver(() => {
    const table = document.querySelector('aside table');
    if (table?.querySelector('tbody td')?.textContent !== 'Item') return;
    window.firstRows = Number(table.getAttribute('aria-rowcount'));
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => (window.firstRowsAt = performance.now())));
  });
  observer.observe(document.body, { childList: true, subtree: true, characterData: true });
}

/** Runs in the page: whether a row whose text starts with `start` is drawn. */
export function rowShown(start) {
  return [...document.querySelectorAll('aside tbody tr')].some((row) =>
    row.innerText.replace(/\s+/g, ' ').trim().startsWith(start),
  );
}
