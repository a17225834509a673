// Another program on the local services' port, before the application starts.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { built, Desktop, Key, until } from './harness/desktop.mjs';
import { newTask, photograph, scriptAgent, send, signUp, waitUntilIdle } from './harness/user.mjs';

const WARNING = "Another program holds Velmar's port";
const SELF_SIGNED = 'req -x509 -newkey ed25519 -nodes -days 1 -subj /CN=127.0.0.1'.split(' ');

/** An HTTPS server on `port` whose certificate names 127.0.0.1 but is not the services' own. */
async function squat(t, port) {
  const folder = mkdtempSync(join(tmpdir(), 'velmar-squatter-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const [key, cert] = ['key.pem', 'certificate.pem'].map((name) => join(folder, name));
  const names = ['-addext', 'subjectAltName=IP:127.0.0.1'];
  execFileSync('openssl', [...SELF_SIGNED, ...names, '-keyout', key, '-out', cert], {
    stdio: 'ignore',
  });
  const received = [];
  const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (request) => {
    received.push(`${request.method} ${request.url} ${JSON.stringify(request.headers)}`);
    request.socket.destroy();
  });
  server.listen(Number(port), '127.0.0.1');
  await once(server, 'listening');
  const close = async () => {
    server.closeAllConnections();
    await new Promise((done) => server.close(done));
  };
  t.after(() => server.listening && close());
  return { received, close };
}

// Their pair stays in the home folder, as after a quit, or there is none yet, as at the very first
// start; another program then takes the port.
for (const pair of ['kept', 'not yet made']) {
  test(`a listener without the services key gets nothing, and once the port is free they serve (pair ${pair})`, async (t) => {
    const desktop = await Desktop.create(t);
    const { port } = new URL(desktop.env.VELMAR_BACKEND_URL);
    await desktop.services.stop();
    if (pair !== 'kept') rmSync(join(desktop.home, '.local/share/velmar-services/tls-certificate.pem'));
    const squatter = await squat(t, port);

    const { page } = await desktop.launch();
    await until('the warning', () => desktop.window(WARNING));
    const screenshots = process.env.VELMAR_SCREENSHOTS;
    if (screenshots) desktop.grabScreen(join(screenshots, 'foreign-services.png'));
    // The sign-in goes nowhere: the page refuses the other program's certificate.
    await page.type({ text: 'you@example.com' }, 'ada@example.test' + Key.enter);
    await until('a failure', () =>
      page.run(() => document.querySelector('[role=alert]')?.textContent),
    );
    assert.deepEqual(squatter.received, []);
    await desktop.closeWindow(WARNING);

    await squatter.close();
    desktop.services = desktop.start(built('velmar-services'), ['--port', port], {
      VELMAR_MODEL_URL: desktop.modelUrl,
      VELMAR_MODEL: 'scripted',
    });
    assert.equal(await desktop.services.firstLine(), desktop.env.VELMAR_BACKEND_URL);
    await page.send('POST', '/refresh');
    await until('the page', () => page.run(() => document.readyState === 'complete'));
    await signUp(desktop, page);
    assert.deepEqual(squatter.received, []);
  });
}

test('a signed-in window that started while another program held the port shows the tasks once the services are back', async (t) => {
  const desktop = await Desktop.create(t);
  const { port } = new URL(desktop.env.VELMAR_BACKEND_URL);
  const first = await desktop.launch();
  await signUp(desktop, first.page);
  await newTask(first.page);
  await scriptAgent(desktop, { text: 'The lease is fine.' });
  await send(first.page, 'Check the lease');
  await first.page.waitForText('The lease is fine.');
  await waitUntilIdle(first.page);
  await first.process.stop();

  await desktop.services.stop();
  const squatter = await squat(t, port);
  const { page } = await desktop.launch();
  await desktop.closeWindow(WARNING);
  await page.waitForText('Connection interrupted');
  await page.waitForText('0 recent tasks');

  await squatter.close();
  desktop.services = desktop.start(built('velmar-services'), ['--port', port], {
    VELMAR_MODEL_URL: desktop.modelUrl,
    VELMAR_MODEL: 'scripted',
  });
  await desktop.services.firstLine();
  await page.waitForText('1 recent task');
  assert.match(await page.text(), /The lease is fine\./);
  assert.doesNotMatch(await page.text(), /Connection interrupted|No tasks yet/);
  await photograph(page, 'services-back');
});
