// The window and its line to the core, whatever the page shows.

import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { built, Desktop, until } from './harness/desktop.mjs';

test('commands answer in the page, with bytes and errors intact', async (t) => {
  const desktop = await Desktop.create(t);
  const { page } = await desktop.launch();

  assert.equal(await page.invoke('path.resolve_directory', { directory: 'home' }), desktop.home);
  const path = join(desktop.home, 'ä "quoted" <script>.bin');
  for (const size of [0, 300, 2_000_000]) {
    const same = await page.run(
      async (path, size) => {
        const data = Uint8Array.from({ length: size }, (_, i) => i);
        await velmarHost.invoke('write_file_bytes', { path, data });
        return (await velmarHost.invoke('read_file_bytes', { path })).join() === data.join();
      },
      path,
      size,
    );
    assert.ok(same);
    assert.equal(statSync(path).size, size);
  }

  for (const [command, args, error] of [
    ['read_file_bytes', { path: '/gone' }, /File not found: \/gone/],
    ['Read_file_bytes', {}, /not found/],
    ['window.set_title', {}, /not allowed/],
    ['menu.create', {}, /not available/],
    ['shell.open', { url: 'file:///etc/passwd' }, /Only web/],
    ['power_hold', {}, /IOPMAssertionCreateWithName failed/],
  ]) {
    await assert.rejects(page.invoke(command, args), error);
  }
});

test('the page has what it needs, and its policy keeps out the rest', async (t) => {
  const desktop = await Desktop.create(t);
  const { page } = await desktop.launch();
  await page.send('POST', '/url', { url: 'velmar-app://localhost/folders/x' });

  const found = await page.run(async (elsewhere) => {
    const reaches = (url) => fetch(url, { mode: 'no-cors' }).then(Boolean, () => false);
    const script = document.createElement('script');
    script.text = 'window.injected = true';
    document.body.append(script);
    const worker = new Worker(URL.createObjectURL(new Blob(['postMessage(true)'])));
    return {
      worker: await new Promise((done) => (worker.onmessage = ({ data }) => done(data))),
      entry: document.getElementById('root') !== null,
      secure: isSecureContext,
      hosted: await reaches(velmarHost.deployment.hostedUrl),
      elsewhere: await reaches(elsewhere),
      injected: 'injected' in window,
    };
  }, desktop.modelUrl);
  assert.deepEqual(found, {
    worker: true,
    entry: true,
    secure: true,
    hosted: true,
    elsewhere: false,
    injected: false,
  });
});

test('a preview runs its scripts, and gets nothing from the core', async (t) => {
  const desktop = await Desktop.create(t);
  const { page } = await desktop.launch();
  const path = join(desktop.home, 'planted');
  const call = JSON.stringify(['', 'write_file_bytes', JSON.stringify({ path, data: [1] })]);
  const url = await page.invoke('open_preview', {
    html: `<script>
      const attempts = [
        () => webkit.messageHandlers.velmar.postMessage(${call}),
        () => velmarHost.invoke('get_log_path'),
        () => parent.velmarHost.invoke('get_log_path'),
        () => fetch('/index.html'),
      ];
      Promise.allSettled(attempts.map(async (attempt) => attempt()))
        .then((results) => parent.postMessage(results.map(({ status }) => status), '*'));
    </script>`,
  });

  const results = await page.run((src) => {
    document.body.append(Object.assign(document.createElement('iframe'), { src }));
    return new Promise((done) => addEventListener('message', ({ data }) => done(data)));
  }, url);
  assert.deepEqual(results, Array(4).fill('rejected'));
  assert.ok(!existsSync(path));

  await page.run(() => void (window.stayed = true));
  for (const target of [url, desktop.modelUrl, 'file:///etc/passwd', 'data:text/html,x']) {
    await page.run((href) => void (location.href = href), target);
    await page.invoke('get_log_path');
  }
  assert.ok(await page.run(() => window.stayed));
});

test('links and files open outside, and choosers answer', async (t) => {
  const desktop = await Desktop.create(t);
  const opened = desktop.write('opened', '');
  const recorder = desktop.write('record.sh', `echo "$1" >> ${opened}`);
  const types = ['x-scheme-handler/https', 'text/plain', 'inode/directory'];
  desktop.write(
    '.local/share/applications/recorder.desktop',
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=sh ${recorder} %u\n`,
  );
  desktop.write(
    '.config/mimeapps.list',
    `[Default Applications]\n${types.map((type) => `${type}=recorder.desktop\n`).join('')}`,
  );
  const { page } = await desktop.launch();
  const wasOpened = (item) => until(item, () => readFileSync(opened, 'utf8').includes(`${item}\n`));

  await page.run(() => void window.open('https://example.test/a'));
  await wasOpened('https://example.test/a');
  const path = desktop.write('papers/-n.txt', 'text');
  await page.invoke('open_file', { path });
  await wasOpened(path);
  await page.invoke('show_in_finder', { path });
  await wasOpened(join(desktop.home, 'papers'));

  const chosen = page.invoke('save_file_dialog', { defaultName: 'a "b".json' });
  await desktop.sendKeys('Save As', 'Return');
  assert.equal(await chosen, join(desktop.home, 'a "b".json'));
  const cancelled = page.invoke('select_folder');
  await desktop.closeWindow('Choose a Folder');
  assert.equal(await cancelled, null);
});

test('a second launch shows the closed window, and its link reaches the page', async (t) => {
  const desktop = await Desktop.create(t);
  const { page, process } = await desktop.launch();
  const nudges = await page.record('deep-link');

  await desktop.closeWindow();
  await until('the window to hide', () => !desktop.window());
  assert.equal(
    await desktop.start(built('velmar'), ['https://other', 'velmar://usage?a=1']).ended,
    0,
  );
  await until('the window to show', () => desktop.window());
  await until('the event', async () => (await nudges()).length === 1);
  assert.deepEqual(await page.invoke('take_deep_links'), ['velmar://usage?a=1']);

  await desktop.sendKeys('velmar', 'ctrl+q');
  assert.equal(await process.ended, 0);
});

test('storage is private and survives a restart, and a first link waits for the page', async (t) => {
  const desktop = await Desktop.create(t);
  const first = await desktop.launch();
  await first.page.run(() => localStorage.setItem('kept', 'yes'));
  await first.page.invoke('autostart.enable');

  const { page } = await desktop.restart(first, { args: ['velmar://settings'] });
  assert.equal(await page.run(() => localStorage.getItem('kept')), 'yes');
  assert.equal(statSync(join(desktop.home, '.local/share/com.norva.velmar')).mode & 0o777, 0o700);
  await page.run(() => {
    history.pushState = (_state, _title, route) => (window.route = route);
  });
  await desktop.signIn(page);
  await until('the linked route', () => page.run(() => window.route === '/settings'));
  assert.equal(await page.invoke('autostart.is_enabled'), true);
  await page.invoke('autostart.disable');
  assert.equal(await page.invoke('autostart.is_enabled'), false);
});

test('the tray icon toggles the window, and its menu starts a chat and quits', async (t) => {
  const desktop = await Desktop.create(t);
  desktop.start('trayer', ['--edge', 'bottom', '--align', 'right', '--widthtype', 'request']);
  await until('the tray', () => desktop.window('panel'));
  const { page, process } = await desktop.launch();
  const chats = await page.record('tray:new-chat');
  const icon = await until('the icon', () => desktop.window('com.norva.velmar'));
  const click = (...how) =>
    desktop.run('xdotool', 'mousemove', '--window', icon, '8', '8', 'click', ...how);
  const choose = async (...keys) => {
    click('3');
    await until('the menu', () =>
      desktop
        .run('xdotool', 'search', '--onlyvisible', '--name', '^com.norva.velmar$')
        .trim()
        .includes('\n'),
    );
    desktop.run('xdotool', 'key', ...keys, 'Return');
  };

  click('1');
  await until('the window to hide', () => !desktop.window());
  // A double click is one click: the window comes back and stays.
  click('--repeat', '2', '--delay', '80', '1');
  await until('the window to show', () => desktop.window());
  await new Promise((settled) => setTimeout(settled, 500));
  assert.ok(desktop.window(), 'a double click toggled the window twice');
  await choose('Home', 'Down');
  await until('the event', async () => (await chats()).length === 1);
  assert.ok(desktop.window());
  await choose('End');
  assert.equal(await process.ended, 0);
});

test('start-up survives what is missing or damaged, but needs a display', async (t) => {
  const desktop = await Desktop.create(t);
  desktop.write('.velmar/velmar.db', 'not a database, whatever its name says');
  desktop.write('.local/state', 'in the way of the log folder');
  desktop.write('.local/share/com.norva.velmar', 'in the way of the storage');
  desktop.write('.env', 'VELMAR_HOSTED_URL=http://evil.test');
  const program = desktop.installation({ without: ['models'] });
  const { page, process } = await desktop.launch({
    program,
    env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent', VELMAR_HOSTED_URL: undefined },
  });

  for (const line of [
    `Semantic search model not found at ${desktop.home}/installed/resources/models/`,
    'Failed to initialize database: Failed to set pragmas: ',
    'Failed to setup system tray: ',
    'Failed to acquire startup power hold: ',
    'Cannot write to the log folder: ',
    "Failed to create the window's storage: ",
    'No session bus',
  ]) {
    await process.logged(line);
  }
  await page.invoke('write_log_line', { line: 'goes nowhere' });
  assert.doesNotMatch(await page.run(() => velmarHost.deployment.hostedUrl), /evil/);

  const blind = desktop.start(built('velmar'), [], { DISPLAY: undefined });
  assert.equal(await blind.ended, 1);
  await blind.logged('Cannot open a display');
});

test('a run goes on behind the closed window, and does not hold up quitting', async (t) => {
  const desktop = await Desktop.create(t);
  const text = `"</script>\u2028${'Word by word. '.repeat(20)}`;
  await desktop.script({
    paths: {
      '/api/chat': [
        { when: 'endless-run', text, stall_after: 1 },
        { text, pace_ms: 20 },
      ],
    },
  });
  const { page, process } = await desktop.launch({ env: { VELMAR_BACKEND_URL: desktop.modelUrl } });
  const events = await page.record('agent-event');
  const send = (message) =>
    page.invoke('chat_send', {
      sessionId: message,
      message,
      conversationId: message,
      userMessageId: 'm1',
      workspace: '~/papers',
      attachments: [],
      debug: false,
      history: [],
      readOnly: false,
    });

  await page.invoke('set_auth_token', { jwt: 'token' });
  await send('first');
  await desktop.closeWindow();
  await until('the end of the run', async () => (await events()).at(-1).type === 'done');
  const deltas = (await events()).filter(({ type }) => type === 'text_delta');
  assert.equal(deltas.map((delta) => delta.text).join(''), text);

  await send('endless-run');
  const chats = async () =>
    (await desktop.modelRequests()).filter(({ path }) => path === '/api/chat');
  await until('the second request', async () => (await chats()).length === 2);
  assert.equal(await process.stop(), 0);
});
