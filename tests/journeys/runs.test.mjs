// Queuing, steering, stopping and failing, attachments, and two runs side by side.

import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { Desktop, until } from './harness/desktop.mjs';
import {
  newTask,
  photograph,
  scriptAgent,
  send,
  signUp,
  waitUntilIdle,
  WORKSPACE,
} from './harness/user.mjs';

/**
 * A model's turn that keeps the run busy until the file `name` is in the workspace's `.velmar/`.
 * A command sees the rest of the workspace as it was when it looked, but that folder as it is.
 */
const waitingFor = (name, text = '') => ({
  text,
  tools: [
    {
      name: 'shell_exec',
      input: { command: `until [ -e .velmar/${name} ]; do sleep 0.1; done; echo ok` },
    },
  ],
});

const contentsOf = (folder) =>
  readdirSync(folder).map((name) => readFileSync(join(folder, name), 'utf8'));

async function startChat(t) {
  const desktop = await Desktop.create(t);
  const app = await desktop.launch();
  await signUp(desktop, app.page);
  await newTask(app.page);
  return {
    desktop,
    app,
    page: app.page,
    release: (name) => desktop.write(`${WORKSPACE}/.velmar/${name}`, ''),
  };
}

async function queue(page, text) {
  await page.type('textarea', text);
  await page.click({ text: 'Add to queue' });
}

async function agentRequests(desktop) {
  const requests = (await desktop.modelRequests()).map((request) => JSON.stringify(request));
  return requests.filter((request) => request.includes('input_schema'));
}

test('a run is steered, a queued message follows, and neither runs again after a restart', async (t) => {
  const { desktop, app, page, release } = await startChat(t);
  await scriptAgent(
    desktop,
    waitingFor('go'),
    { text: 'Done, in French.' },
    { text: 'And the totals.' },
  );
  await send(page, 'Write the report');
  await page.waitForText('Performing action');
  await send(page, 'Make it French');
  await queue(page, 'Then add the totals');
  await queue(page, 'Never mind this');
  await page.click({ css: 'button', text: 'Dismiss' });
  await page.waitForText('Interjected');
  await page.waitForText('In queue');
  await photograph(page, 'live');

  release('go');
  await page.waitForText('And the totals.');
  await waitUntilIdle(page);
  const requests = await agentRequests(desktop);
  assert.equal(requests.length, 3);
  assert.match(requests[1], /Make it French/);
  assert.doesNotMatch(requests[1], /Then add the totals/);

  const again = (await desktop.restart(app)).page;
  await scriptAgent(desktop, { text: 'Nothing else.' });
  await again.click('main li button:first-child');
  await again.waitForText('And the totals.');
  assert.doesNotMatch(await again.text(), /In queue|Never mind/);
  await send(again, 'Anything else?');
  await again.waitForText('Nothing else.');
  await waitUntilIdle(again);
  assert.equal((await agentRequests(desktop)).length, 4);
});

test('a stop holds the queue, a failure is explained, and the next message takes an attachment', async (t) => {
  const { desktop, page } = await startChat(t);
  await scriptAgent(
    desktop,
    waitingFor('never', 'Let me look.'),
    { status: 400, body: { error: { message: 'No' } } },
    { text: 'A fine memo.' },
  );
  await send(page, 'Take your time');
  await page.waitForText('Performing action');
  await queue(page, 'This one fails');
  await page.click({ text: 'Stop agent' });
  await waitUntilIdle(page);
  assert.match(await page.text(), /Let me look\./);
  assert.equal((await agentRequests(desktop)).length, 1);
  await photograph(page, 'stopped');

  await page.click({ text: 'Run this message' });
  await page.waitForText("The model's server answered 400: No");

  await page.run(() => {
    const dataTransfer = new DataTransfer();
    dataTransfer.items.add(new File(['Dear Ada'], 'memo.txt', { type: 'text/plain' }));
    document
      .querySelector('textarea')
      .dispatchEvent(new DragEvent('drop', { dataTransfer, bubbles: true, cancelable: true }));
  });
  await page.waitForText('memo.txt');
  await photograph(page, 'failed');
  await send(page, 'Read this');
  await page.waitForText('A fine memo.');
  const folder = join(desktop.home, WORKSPACE, '.velmar_attachments');
  assert.deepEqual(contentsOf(folder), ['Dear Ada']);
  assert.match((await agentRequests(desktop)).at(-1), /Content of memo\.txt ---\\+nDear Ada/);
});

test('a step that fails in a read-only task says that it failed, and why', async (t) => {
  const { desktop, page } = await startChat(t);
  const tools = [{ name: 'shell_exec', input: { command: 'echo draft > notes.txt' } }];
  await scriptAgent(desktop, { tools }, { text: 'The folder is read-only.' });
  await page.click({ text: 'Read-only mode' });
  await send(page, 'Write my notes');
  await page.waitForText('The folder is read-only.');
  await waitUntilIdle(page);
  await page.click({ text: '1 action' });
  await page.waitForText('Performing action failed');
  assert.match(await page.text(), /Performing action failed\s+Command exited with code 1\s+.*notes\.txt: Read-only file system/);
  await photograph(page, 'failed-step');
});

test('two panes run at once, each with its own answer', async (t) => {
  const { desktop, page, release } = await startChat(t);
  await page.invoke('set_audit_config', { enabled: true, geminiSummary: false });
  await scriptAgent(
    desktop,
    waitingFor('left', 'Left is busy.'),
    waitingFor('right', 'Right is busy.'),
    { text: 'Right is done.' },
    { text: 'Left is done.' },
  );
  const panes = () =>
    page.run(() => [...document.querySelectorAll('[role=log]')].map((log) => log.innerText));
  await send(page, 'First');
  await page.waitForText('Left is busy.');
  await page.click({ text: 'Split pane' });
  await send(page, 'Second', 2);
  await page.waitForText('Right is busy.');
  await photograph(page, 'panes');

  release('right');
  await page.waitForText('Right is done.');
  assert.match((await panes())[0], /Performing action/);
  release('left');
  await page.waitForText('Left is done.');
  await waitUntilIdle(page);
  const [left, right] = await panes();
  assert.doesNotMatch(left, /Right/);
  assert.doesNotMatch(right, /Left/);

  await page.click({ text: 'Close pane' });
  const trails = join(desktop.home, WORKSPACE, '.velmar/audit');
  await until('the audit record', () => contentsOf(trails).join().includes('-e .velmar/left'));
  await page.click({ css: 'button', text: 'Audit trail' });
  await page.waitForText('$ until [ -e .velmar/left ]');
  await photograph(page, 'audit');
});
