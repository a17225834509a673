// What a user does in the window, for journeys that begin further on.

import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { Key, until } from './desktop.mjs';

/** A new task's folder, relative to the home folder. */
export const WORKSPACE = 'Documents/Velmar';

/** Signs a new address up, and waits for the home screen. */
export async function signUp(desktop, page, address) {
  await desktop.signIn(page, address);
  await page.waitForText('recent task');
}

export async function newTask(page) {
  await page.click({ css: 'nav button', text: 'New task' });
  await until('an empty chat', () =>
    page.run(() => !document.querySelector('[role=log]') && !!document.querySelector('header b')),
  );
}

/** Types into a pane's composer, counted from 1, and sends or steers. */
export function send(page, text, pane = 1) {
  return page.type(`[aria-label="Pane ${pane}"] textarea`, text + Key.control + Key.enter);
}

/** Queues answers that only the agent's own model calls get, not the summaries made beside them. */
export function scriptAgent(desktop, ...replies) {
  return desktop.script({
    replies: replies.map((reply) => ({ when: '"input_schema"', ...reply })),
  });
}

export function waitUntilIdle(page) {
  return until('the runs to end', () =>
    page.run(() => !document.querySelector('[aria-busy=true]')),
  );
}

/** Reads a hosted table as the signed-in user, or adds `row` to it. Yields the answer's text. */
export function hostedTable(page, table, row = null) {
  return page.run(
    async (table, row) => {
      const { access_token, user } = JSON.parse(localStorage['velmar:session']);
      const { hostedUrl, hostedAnonKey } = velmarHost.deployment;
      const response = await fetch(`${hostedUrl}/rest/v1/${table}`, {
        method: row ? 'POST' : 'GET',
        headers: {
          apikey: hostedAnonKey,
          authorization: `Bearer ${access_token}`,
          'content-type': 'application/json',
        },
        body: row && JSON.stringify({ id: crypto.randomUUID(), user_id: user.id, ...row }),
      });
      return response.text();
    },
    table,
    row,
  );
}

/** With VELMAR_SCREENSHOTS naming a folder, saves the screen there in both themes. */
export async function photograph(page, name) {
  const folder = process.env.VELMAR_SCREENSHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  for (const theme of ['light', 'dark']) {
    await page.run(() => new Promise((done) => setTimeout(done, 400)));
    await page.screenshot(join(folder, `${name}-${theme}.png`));
    await page.run(() => document.documentElement.classList.toggle('dark'));
  }
}
