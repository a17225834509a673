// Each kind of file in the viewer.

import assert from 'node:assert/strict';
import { once } from 'node:events';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { test } from 'node:test';

import { Desktop, Key, until } from './harness/desktop.mjs';
import {
  newTask,
  photograph,
  scriptAgent,
  send,
  signUp,
  waitUntilIdle,
  WORKSPACE,
} from './harness/user.mjs';
import {
  openedTask,
  openInViewer,
  rowShown,
  watchFirstRows,
  writeWorkbook,
} from './harness/sheets.mjs';

/** One pixel, embedded in the page. */
const PIXEL =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
/** Images from the network, as a sender would place them to learn when the page is opened. */
const beacons = (address) =>
  `<img src="${address}/a.png"><img srcset="${address}/b.png 1x"><p style="background: url(${address}/c.png)">` +
  `<link rel=stylesheet href="${address}/d.css"><img id=embedded src="${PIXEL}">` +
  `<link rel=preconnect href="${address}/"><link rel=dns-prefetch href="${address}/">` +
  `<style>@import "${address}/e.css"; h1 { color: rgb(1, 2, 3) }</style>`;

const TEXTS = {
  'costs.csv': 'Item,Cost\n"Rent, net",2400\n',
  'page.html':
    '<!doctype html><h1>Unchanged</h1><script>document.body.append("!"); parent.hacked = 1</script>',
  'notes.md': '# Notes\n\n- Call the **landlord**',
  'total.json': '{ "total": 28800 }\n',
  'damaged.xlsx': 'not a workbook',
};
const FILES = ['lease.PDF', 'lease.docx', 'budget.xlsx', 'scan.png', ...Object.keys(TEXTS)];

test('every viewer shows its file, and a quote reaches the composer', async (t) => {
  const desktop = await Desktop.create(t);
  let reached = 0;
  const sender = createServer((socket) => {
    reached += 1;
    socket.destroy();
  }).listen(0, '127.0.0.1');
  t.after(() => sender.close());
  await once(sender, 'listening');
  const texts = { ...TEXTS };
  const address = `https://127.0.0.1:${sender.address().port}`;
  texts['page.html'] += beacons(address);
  texts['notes.md'] += `\n\n![chart](${address}/chart.png)`;
  for (const [name, text] of Object.entries(texts)) desktop.write(`${WORKSPACE}/${name}`, text);
  desktop.run('/usr/bin/python3', join(import.meta.dirname, 'harness/documents.py'), WORKSPACE);
  const tools = FILES.map((path) => ({ name: 'show_file', input: { path } }));
  // The model's own picture from the network, as a page it read could have it write one.
  await scriptAgent(desktop, { tools }, { text: `Here they are. ![total](${address}/total.png)` });
  const { page } = await desktop.launch();
  await signUp(desktop, page);
  await newTask(page);
  await send(page, 'Show my files');
  await page.waitForText('Here they are.');
  await waitUntilIdle(page);
  assert.equal(reached, 0);
  const held = `total${address}/total.png`;
  await until('the picture held in the chat, with its text and address', () =>
    page.run(
      (text) =>
        [...document.querySelectorAll('[role=log] button')].some(
          (button) => button.textContent === text,
        ),
      held,
    ),
  );

  async function view(name, isShown) {
    await page.click(`div:has(> p[title$="/${name}"]) + div [title="Open in Viewer"]`);
    await until(name, () =>
      page.run(`() => (${isShown})(document.querySelector('aside'))`),
    ).finally(() => photograph(page, `viewer-${name}`));
  }

  await view('lease.PDF', (pane) => {
    const pixels = pane.querySelector('canvas')?.getContext('2d').getImageData(40, 50, 200, 30);
    return pixels?.data.some((value) => value > 0 && value < 128);
  });
  await page.click({ text: 'Next page' });
  await page.click({ text: 'Zoom in' });
  await until('the second page, enlarged', () =>
    page.run(() => document.querySelector('[aria-label="Page 2"]')?.clientWidth === 500),
  );

  await view('budget.xlsx', (pane) => /C\s+1\s+Budget\s+2\s+Rent\s+2400/.test(pane.innerText));
  await view('costs.csv', (pane) => /2\s+Rent, net\s+2400/.test(pane.innerText));
  await view('scan.png', (pane) => pane.querySelector('img')?.naturalWidth === 400);
  await view('page.html', (pane) => {
    const shown = pane.querySelector('iframe')?.contentDocument;
    return shown?.readyState === 'complete' && shown.body.innerText.trim() === 'Unchanged';
  });
  assert.deepEqual(
    await page.run(() => {
      const shown = document.querySelector('aside iframe').contentDocument;
      return [
        shown.images.embedded.naturalWidth,
        getComputedStyle(shown.querySelector('h1')).color,
      ];
    }),
    [1, 'rgb(1, 2, 3)'],
  );
  assert.equal(reached, 0);
  await page.click({ text: 'Source' });
  await page.waitForText('<h1>Unchanged</h1>');
  await view('notes.md', (pane) => !!pane.querySelector('li strong'));
  assert.equal(reached, 0);
  // A picture from the network is the user's to fetch.
  await page.click({ css: 'aside button', text: `chart${address}/chart.png` });
  await until('the picture to be asked for', () => reached > 0);
  const beforeChat = reached;
  await page.click({ css: '[role=log] button', text: held });
  await until("the chat's picture to be asked for", () => reached > beforeChat);
  await view('total.json', (pane) => !!pane.querySelector('pre span[style]'));
  await view('damaged.xlsx', (pane) =>
    pane.innerText.includes(
      'Failed to load spreadsheet: The file is damaged, or it is not a workbook.',
    ),
  );

  await view('lease.docx', (pane) => !!pane.querySelector('h1 ~ table'));
  await page.click({ css: 'aside a:not([href])', text: 'Annex' });
  await page.run(() => {
    const paragraph = document.querySelector('.word p');
    getSelection().selectAllChildren(paragraph);
    paragraph.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
  });
  await page.click({ text: 'Quote in chat' });
  assert.match(
    await page.run(() => document.querySelector('figure').innerText),
    /lease\.docx\s+The rent is due monthly\./,
  );
  assert.equal(await page.run(() => typeof hacked), 'undefined');

  // In a small window the viewer takes what the chat leaves, all of it in view.
  desktop.run('xdotool', 'windowsize', '--sync', desktop.window(), '800', '600');
  await until('the window at 800 by 600', () => page.run(() => innerWidth === 800));
  await photograph(page, 'viewer-800x600');
  assert.deepEqual(
    await page.run(() => {
      const right = (css) => Math.round(document.querySelector(css).getBoundingClientRect().right);
      return [
        right('aside'),
        right('aside [title="Close viewer (Esc)"]') <= innerWidth,
        right('main'),
      ];
    }),
    [800, true, 800],
  );

  desktop.run('xdotool', 'windowsize', '--sync', desktop.window(), '400', '300');
  await photograph(page, 'viewer-smallest');
  await page.type('aside button', Key.escape);
  await until('the viewer to close', () => page.run(() => !document.querySelector('aside')));
});

/**
 * Large sheets of a header and the given number of rows, whose first cells are Item 1 on. A
 * workbook's first rows are drawn while the rest are still read; a CSV file's lines are counted in a
 * few tens of milliseconds, often before the page has drawn the first. How fast either comes is
 * measured beside a small sheet's in bench/ui/large_sheet.mjs.
 */
const LARGE_SHEETS = {
  'orders.xlsx': {
    drawnBeforeRead: true,
    write: (desktop, rows) => writeWorkbook(desktop, 'orders.xlsx', rows),
  },
  'orders.csv': {
    write: (desktop, rows) =>
      desktop.write(
        `${WORKSPACE}/orders.csv`,
        'Item,Quantity,Price\n' +
          Array.from({ length: rows }, (_, n) => `Item ${n + 1},${n % 97},${n % 13}.25\n`).join(''),
      ),
  },
};

for (const [file, { drawnBeforeRead, write }] of Object.entries(LARGE_SHEETS)) {
  test(`${file} of 200,000 rows shows its first while reading, draws what is in view, and reaches its last`, async (t) => {
    const desktop = await Desktop.create(t);
    // Another count of rows may be given, for a shorter run.
    const rows = Number(process.env.VELMAR_LARGE_SHEET_ROWS) || 200_000;
    write(desktop, rows);
    const { page } = await openedTask(desktop, file);
    await page.run(watchFirstRows);
    await openInViewer(page, file);
    await until('the first rows', () => page.run(() => window.firstRows !== undefined));
    // Taken in the change of the page that drew them, so it tells what had been read by then
    // however slow the machine.
    const readAtFirst = await page.run(() => window.firstRows);
    t.diagnostic(`the first rows were drawn with ${readAtFirst} of ${rows + 1} rows read`);
    if (drawnBeforeRead) {
      assert.ok(readAtFirst < rows + 1, 'the first rows waited until every row was read');
    }
    await photograph(page, `viewer-${file}`);

    await until('all rows read', () =>
      page.run(
        (count) => !!document.querySelector(`aside table[aria-rowcount="${count}"]`),
        rows + 1,
      ),
    );
    await page.run(() => {
      const area = document.querySelector('aside table').parentElement;
      area.scrollTop = area.scrollHeight;
    });
    await until('the last row', () => page.run(rowShown, `${rows + 1} Item ${rows}`));
    await photograph(page, `viewer-${file}-end`);
    const drawn = await page.run(() => document.querySelectorAll('aside tbody tr').length);
    assert.ok(drawn < 200, `${drawn} rows are drawn`);
    // And back to the first rows, which the worker may have let go of meanwhile.
    await page.run(() => (document.querySelector('aside table').parentElement.scrollTop = 0));
    await until('the first rows again', () => page.run(rowShown, '2 Item 1 '));
    await photograph(page, `viewer-${file}-top`);
  });
}
