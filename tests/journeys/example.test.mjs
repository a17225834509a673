// The example folder's task from end to end, with the model's turns from resources/example/script.json:
// the same replay that `scripts/example` offers a user who has no model yet.

import assert from 'node:assert/strict';
import { cpSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { Desktop, until } from './harness/desktop.mjs';
import { newTask, photograph, send, signUp, waitUntilIdle, WORKSPACE } from './harness/user.mjs';

const EXAMPLE = join(import.meta.dirname, '../../resources/example');
const TASK =
  'Compare the two contracts, give the new one 60 days of notice as a tracked change, ' +
  'put the payments into a workbook and find the clause on ending the contract.';

const press = (page, text) => page.click({ css: 'button', text });

async function turnOnTheAuditTrail(page) {
  await press(page, 'User menu');
  await press(page, 'Settings');
  await press(page, 'General');
  await page.click({ css: '[role=switch]', text: 'Enable audit trail' });
  await page.waitForText('.velmar/audit/');
}

/** The text of every tool result that the model was sent, in order. */
async function toolResults(desktop) {
  const requests = (await desktop.modelRequests()).filter(({ body }) =>
    body.includes('"input_schema"'),
  );
  const last = JSON.parse(requests.at(-1).body);
  return last.messages
    .flatMap(({ content }) => (Array.isArray(content) ? content : []))
    .filter(({ type }) => type === 'tool_result')
    .map(({ content }) => JSON.stringify(content));
}

test('a new user compares, edits, tabulates and searches the example folder, and reverts the edit', async (t) => {
  const desktop = await Desktop.create(t);
  const folder = join(desktop.home, WORKSPACE);
  cpSync(join(EXAMPLE, 'folder'), folder, { recursive: true });
  const contract = join(folder, 'contract-v2.docx');
  const original = readFileSync(contract);
  const office = (kind, file) =>
    JSON.parse(
      desktop.run(
        '/usr/bin/python3',
        join(import.meta.dirname, 'example/read_office.py'),
        kind,
        file,
      ),
    );
  await desktop.script(JSON.parse(readFileSync(join(EXAMPLE, 'script.json'), 'utf8')));

  const { page } = await desktop.launch();
  await signUp(desktop, page);
  await turnOnTheAuditTrail(page);
  await newTask(page);
  await send(page, TASK);
  await page.waitForText('is where the contract says how it ends');
  await waitUntilIdle(page);
  await photograph(page, 'example-chat');

  const [diff, edit, workbook, search] = await toolResults(desktop);
  for (const change of ['EUR [-1,200-] [+1,350+]', '[-one year-] [+two years+]'])
    assert.ok(diff.includes(change), change);
  assert.match(diff, /2 changed, 0 added, 0 removed/);
  assert.match(edit, /with tracked changes/);
  assert.match(workbook, /4 payments written/);
  assert.match(search, /contract-v1\.docx:\d+:Either party may end this contract/);

  assert.deepEqual(office('tracked', contract), {
    inserted: ["60 days'"],
    deleted: ["30 days'"],
  });
  assert.deepEqual(office('rows', join(folder, 'payments.xlsx')), [
    ['month', 'invoice', 'amount', 'paid'],
    ['2024-03', 'INV-101', 1200, '2024-03-12'],
    ['2024-04', 'INV-102', 1200, '2024-04-10'],
    ['2024-05', 'INV-103', 1200, '2024-05-14'],
    ['2024-06', 'INV-104', 1350, '2024-06-11'],
    ['Total', null, '=SUM(C2:C5)', null],
  ]);

  await press(page, 'Audit trail');
  const trail = () =>
    page.run(() => document.querySelector('aside[aria-label="Audit trail"]')?.innerText ?? '');
  await until('the calls in the audit trail', async () => {
    const text = await trail();
    return (
      text.includes('Modified: contract-v2.docx (doc_edit)') &&
      text.includes('Created: payments.xlsx')
    );
  });
  await photograph(page, 'example-audit');
  await press(page, 'Audit trail');

  const viewed = () => page.run(() => document.querySelector('aside')?.innerText ?? '');
  const view = (name) =>
    page.click(`div:has(> p[title$="/${name}"]) + div [title="Open in Viewer"]`);
  await view('payments.xlsx');
  await until('the workbook', async () => /INV-104\s+1350/.test(await viewed()));
  // The script's workbook holds the total's formula but not its result.
  assert.match(await viewed(), /Total\s+=SUM\(C2:C5\)/);
  await photograph(page, 'example-workbook');
  await view('contract-v2.docx');
  await until('the edited contract', async () => (await viewed()).includes('60 days'));
  await photograph(page, 'example-viewer');
  await page.click({ text: 'Revert to previous version' });
  await page.waitForText('Restored contract-v2.docx from backup');
  assert.deepEqual(readFileSync(contract), original);
  await until('the reverted contract', async () => {
    const text = await viewed();
    return text.includes("30 days'") && !text.includes('60 days');
  });
});
