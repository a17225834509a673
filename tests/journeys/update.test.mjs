// An installed copy, and its update from a server on loopback.

import assert from 'node:assert/strict';
import { once } from 'node:events';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { machine } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { BUILD_DIR, Desktop, until } from './harness/desktop.mjs';

/** A signed package whose program only notes that it was started, named as its version's is. */
function release(desktop) {
  const name = `velmar-99.0.0-linux-${machine()}.tar.gz`;
  desktop.write(
    'next/velmar/bin/velmar',
    '#!/bin/sh\necho "started $LOADED" > "$HOME/restarted"\n',
  );
  desktop.write('next/velmar/share/applications/com.norva.velmar.desktop', '');
  desktop.run('chmod', '+x', 'next/velmar/bin/velmar');
  desktop.run('tar', '-czf', name, '-C', 'next', 'velmar');
  desktop.run('minisign', '-G', '-W', '-p', 'public', '-s', 'secret');
  desktop.run('minisign', '-S', '-s', 'secret', '-m', name);
  const read = (file, encoding) => readFileSync(join(desktop.home, file), encoding);
  return {
    bytes: read(name),
    signature: read(`${name}.minisig`, 'base64'),
    key: read('public', 'base64'),
  };
}

async function serve(t, offer) {
  const server = createServer((request, response) => {
    if (request.url === '/package') return response.end(offer.bytes);
    const platforms = {
      [`linux-${machine()}`]: { url: `${url}/package`, signature: offer.signature },
    };
    response.end(JSON.stringify({ version: '99.0.0', notes: 'Faster', platforms }));
  }).listen(0, '127.0.0.1');
  t.after(() => server.close());
  await once(server, 'listening');
  const url = `http://127.0.0.1:${server.address().port}`;
  return url;
}

test('only a package with a good signature replaces the installation', async (t) => {
  const desktop = await Desktop.create(t);
  desktop.run('cmake', '--install', BUILD_DIR, '--prefix', 'first');
  desktop.run('mv', 'first', 'moved here');
  const prefix = join(desktop.home, 'moved here');
  desktop.write('.env', 'LOADED=from-a-file');

  const { bytes, signature, key } = release(desktop);
  const offer = { bytes: Buffer.concat([bytes, Buffer.alloc(1)]), signature };
  const { page, process } = await desktop.launch({
    program: join(prefix, 'velmar/bin/velmar'),
    env: { VELMAR_UPDATE_URL: await serve(t, offer), VELMAR_UPDATE_PUBLIC_KEY: key },
  });
  const defaults = readFileSync(join(desktop.home, '.config/mimeapps.list'), 'utf8');
  assert.match(defaults, /x-scheme-handler\/velmar=com.norva.velmar.desktop/);

  const { version, body } = await page.invoke('updater.check');
  assert.deepEqual([version, body], ['99.0.0', 'Faster']);
  const isOld = () => existsSync(join(prefix, 'velmar/bin/velmar-start'));
  await assert.rejects(page.invoke('updater.download_and_install', { version }), /signature/);
  assert.ok(isOld());

  offer.bytes = bytes;
  const progress = await page.record('updater:download');
  await page.invoke('updater.download_and_install', { version });
  assert.deepEqual(await progress(), [
    { event: 'started', contentLength: bytes.length },
    { event: 'progress', chunkLength: bytes.length },
    { event: 'finished' },
  ]);
  assert.ok(!isOld());
  assert.deepEqual(readdirSync(prefix), ['velmar']);

  await page.run(() => void setTimeout(() => velmarHost.invoke('process.restart'), 100));
  assert.equal(await process.ended, 0);
  const note = await until('the restart', () =>
    readFileSync(join(desktop.home, 'restarted'), 'utf8'),
  );
  assert.equal(note, 'started \n');
});
