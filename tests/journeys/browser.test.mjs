// The agent drives the browser panel. The "web" is a proxy on loopback that answers by itself.

import assert from 'node:assert/strict';
import { once } from 'node:events';
import { writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { test } from 'node:test';

import { Desktop, until } from './harness/desktop.mjs';
import { newTask, scriptAgent, send, signUp, waitUntilIdle } from './harness/user.mjs';

const FORM = `<link rel=stylesheet href=/shop.css><title>Desks</title><h1>Order a desk</h1>
  <form action=/thanks><input name=who placeholder=Name><button>Order</button></form>`;
const REACH = `[typeof velmarHost, typeof webkit.messageHandlers.velmar, localStorage.length]`;

async function startWeb(t) {
  const visited = [];
  const server = createServer((request, response) => {
    const { host, pathname, searchParams } = new URL(request.url, 'http://direct');
    visited.push(host + pathname);
    const [status, headers, body] = {
      '/': [200, { 'content-type': 'text/html' }, FORM],
      '/shop.css': [200, { 'content-type': 'text/css' }, 'body { background: wheat }'],
      '/thanks': [200, { 'content-type': 'text/html' }, `<h2>Thanks, ${searchParams.get('who')}`],
      '/inward': [302, { location: `http://127.0.0.1:${server.address().port}/secret` }],
    }[pathname] ?? [404];
    response.writeHead(status, headers).end(body);
  }).listen(0, '127.0.0.1');
  await once(server, 'listening');
  t.after(() => server.close().closeAllConnections());
  return { visited, proxy: `http://127.0.0.1:${server.address().port}` };
}

test('the agent orders from a page in the panel, which reaches nothing of the core', async (t) => {
  const { visited, proxy } = await startWeb(t);
  const desktop = await Desktop.create(t);
  const { page } = await desktop.launch({ env: { http_proxy: proxy, no_proxy: '127.0.0.1' } });
  await signUp(desktop, page);
  await newTask(page);
  const events = await page.record('browser-event');
  const arrivals = async (path) =>
    (await events()).filter(({ url }) => url?.startsWith(`http://shop.test${path}`)).length;

  /** One run; gives the results of its calls, as the model gets them. */
  async function act(...inputs) {
    const text = `Done at ${Date.now()}.`;
    await scriptAgent(desktop, { tools: inputs.map((input) => ({ name: 'browser', input })) }, { text });
    await send(page, 'Go on');
    await page.waitForText(text);
    await waitUntilIdle(page);
    const requests = (await desktop.modelRequests()).map((request) => JSON.stringify(request));
    return requests.findLast((request) => request.includes('input_schema')).replaceAll('\\', '');
  }

  await act({ action: 'navigate', url: 'http://shop.test' });
  await until('the page', () => visited.includes('shop.test/shop.css'));
  const form = await act(
    { action: 'wait', selector: 'form' },
    { action: 'observe' },
    { action: 'type', ref: 2, text: 'Ada' },
    { action: 'batch', steps: [{ action: 'eval', code: REACH }] },
    { action: 'screenshot' },
    { action: 'click', ref: 3 },
  );
  assert.match(form, /\[2\] input\[text\] placeholder="Name"/);
  assert.match(form, /"result":"undefined,undefined,0"/);
  assert.match(form, /"clicked":"ref:3"/);
  const [png] = form.match(/iVBOR[\w+/=]+/);
  const folder = process.env.VELMAR_SCREENSHOTS;
  if (folder) writeFileSync(join(folder, 'browser-screenshot.png'), png, 'base64');

  await until('the order', () => visited.includes('shop.test/thanks'));
  assert.match(await act({ action: 'wait', selector: 'h2' }, { action: 'read' }), /Thanks, Ada/);

  await page.click({ text: 'Reload' });
  await until('the reload', async () => (await arrivals('/thanks')) === 2);
  await page.invoke('browser_navigate_to', { url: 'http://shop.test/inward' });
  await until('the redirect', () => visited.includes('shop.test/inward'));
  await act({ action: 'close' });
  await assert.rejects(page.invoke('browser_go_back'), /Browser panel is not open/);
  assert.ok(!visited.some((address) => address.endsWith('/secret')));
});
