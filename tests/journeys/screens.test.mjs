// Folders, workflows, file history, settings and the account.

import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { Desktop, Key, until } from './harness/desktop.mjs';
import {
  hostedTable,
  photograph,
  scriptAgent,
  signUp,
  waitUntilIdle,
  WORKSPACE,
} from './harness/user.mjs';

const press = (page, text) => page.click({ css: 'button', text });

async function openSettings(page, tab) {
  await press(page, 'User menu');
  await press(page, 'Settings');
  await press(page, tab);
}

async function makeFolder(page) {
  await press(page, 'New folder');
  await page.type({ text: 'My folder...' }, `Clients${Key.enter}`);
  await page.click('main li button:first-child');
  await page.waitForText('This folder is empty.');
  await press(page, 'Subfolder');
  await page.type({ text: 'Subfolder name...' }, `Acme${Key.enter}`);
  await page.waitForText('Subfolders');
  await page.click('summary');
  await page.type('textarea', 'Be formal');
  await until('the instructions', async () =>
    (await hostedTable(page, 'projects')).includes('Be formal'),
  );
  await photograph(page, 'folder');
}

async function runWorkflow(page) {
  await page.click({ text: 'Workflows' });
  await press(page, 'New');
  await page.type({ text: 'e.g. Weekly Email Summary' }, 'Renewal');
  await page.type('textarea', 'Write to <<client_name>>');
  await press(page, 'Add step');
  await page.type('textarea[aria-label="Step 2"]', 'Remind <<client_name>>');
  await photograph(page, 'workflow-editor');
  await press(page, 'Save');
  await page.waitForText('2 steps, 1 variable · Never run');
  await press(page, 'Run');
  await page.type({ css: 'input', text: 'client_name' }, 'A$&B');
  await photograph(page, 'workflow-run');
  await page.press(Key.enter);
  await page.waitForText('Reminded.');
  await waitUntilIdle(page);
  assert.match(await page.text(), /Write to A\$&B[^]*Remind A\$&B[^]*Reminded\./);
}

test('a folder, a workflow, and a file restored from its history', async (t) => {
  const desktop = await Desktop.create(t);
  const letter = desktop.write(`${WORKSPACE}/letter.txt`, 'My own letter');
  await scriptAgent(
    desktop,
    { tools: [{ name: 'file_write', input: { path: 'letter.txt', content: 'Dear client' } }] },
    { text: 'Written.' },
    { text: 'Reminded.' },
  );
  const { page } = await desktop.launch();
  await signUp(desktop, page);
  await makeFolder(page);
  await runWorkflow(page);
  assert.equal(readFileSync(letter, 'utf8'), 'Dear client');

  await page.click({ text: 'File History' });
  await page.waitForText('1 backup across 1 file · 13 B');
  await page.click('summary');
  await press(page, 'View backup');
  await page.waitForText('My own letter');
  await photograph(page, 'file-history');
  await press(page, 'Restore this version');
  await until('the restored file', () => readFileSync(letter, 'utf8') === 'My own letter');

  await openSettings(page, 'Usage');
  await until('the requests', async () => /Requests\s+[1-9]/.test(await page.text()));
  await photograph(page, 'usage');

  await press(page, 'Account');
  await press(page, 'Sign Out');
  await signUp(desktop, page, 'bob@example.test');
  assert.match(await page.text(), /0 recent tasks · 0 folders/);
  await page.click({ text: 'Workflows' });
  await page.waitForText('No workflows yet');
  await openSettings(page, 'Usage');
  await page.waitForText('No usage data yet');
});

test('settings outlast a restart, and the account is exported and deleted', async (t) => {
  const desktop = await Desktop.create(t);
  const app = await desktop.launch();
  let { page } = app;
  for (const path of ['terms', 'privacy'])
    assert.equal(await desktop.servicesStatus(`/${path}`), 200);
  await signUp(desktop, page);
  await openSettings(page, 'General');
  await photograph(page, 'settings-general');
  await press(page, 'Increase Max storage');
  await press(page, 'Appearance');
  await press(page, 'Large');
  await press(page, 'Check for updates');
  await page.waitForText('Up to date');
  await photograph(page, 'settings-appearance');
  await until('the stored settings', async () =>
    (await hostedTable(page, 'profiles')).includes('chatFontSize'),
  );

  ({ page } = await desktop.restart(app));
  await openSettings(page, 'General');
  await page.waitForText('600 MB');
  assert.equal(
    await page.run(() => document.documentElement.style.getPropertyValue('--chat-font-size')),
    '17px',
  );

  await press(page, 'Account');
  await press(page, 'Edit name');
  await page.press(`Ada Lovelace${Key.enter}`);
  await page.waitForText('Ada Lovelace');
  await photograph(page, 'settings-account');
  await page.click({ text: 'Export My Data' });
  await desktop.sendKeys('Save As', 'Return');
  const exported = await until('the export', () =>
    readdirSync(desktop.home).find((name) => /^velmar-data-export-[\d-]+\.json$/.test(name)),
  );
  assert.match(readFileSync(join(desktop.home, exported), 'utf8'), /Ada Lovelace/);

  desktop.run('xdotool', 'windowsize', '--sync', desktop.window(), '400', '300');
  await photograph(page, 'settings-smallest');
  await page.click({ text: 'Delete Account' });
  await page.type({ css: 'input', text: 'DELETE' }, ' delete ');
  await photograph(page, 'delete-account');
  await press(page, 'Delete Forever');
  await page.type({ text: 'you@example.com' }, `ada@example.test${Key.enter}`);
  await page.waitForText('Terms of Service');
});
