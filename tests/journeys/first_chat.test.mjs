// From the first start to a chat that is still there after a restart.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { Desktop, Key, until } from './harness/desktop.mjs';
import {
  hostedTable,
  newTask,
  photograph,
  scriptAgent,
  send,
  signUp,
  waitUntilIdle,
  WORKSPACE,
} from './harness/user.mjs';

const ADDRESS = 'ada@example.com';
const ANSWER = `The lease runs for five years.

## Key terms

| Term | Value |
|---|---|
| Rent | **2,400** a month |
| Notice | Three months |

1. The rent rises with the index.
2. See \`summary.md\` and [the guide](https://example.com/leases).

\`\`\`py
total = 2400 * 12 * 5  # before the index
\`\`\`

:::choice:{"question":"What next?","options":["Draft a notice","Compare with the old lease"]}:::`;

/** Runs `look` while the window is as small as it may be, and then gives it its size back. */
async function atSmallestSize(desktop, page, look) {
  const window = desktop.window();
  const size = desktop.run('xdotool', 'getwindowgeometry', '--shell', window);
  const [width, height] = ['WIDTH', 'HEIGHT'].map((name) => size.match(`${name}=(\\d+)`)[1]);
  desktop.run('xdotool', 'windowsize', '--sync', window, '400', '300');
  await until('the smallest window', () => page.run(() => innerWidth <= 400));
  await look();
  desktop.run('xdotool', 'windowsize', '--sync', window, width, height);
  await until('the window again', () => page.run(() => innerWidth > 400));
}

/**
 * Clicks the button with `label` inside the first frame of the chat, as a person would: with the
 * pointer, at its place in the window. WebDriver's switch into a frame and back moves the focus
 * there and back as well, which a person's click does not, and the window judges whether the
 * person is using the frame by its focus when the frame's message comes.
 */
async function clickInFrame(page, label) {
  const frame = await until('a preview frame', () => page.run(() => document.querySelector('iframe')));
  await page.send('POST', '/frame', { id: frame });
  let inFrame;
  try {
    inFrame = await until(`the button "${label}"`, () =>
      page.run((text) => {
        const button = [...document.querySelectorAll('button')].find((b) => b.textContent === text);
        const box = button?.getBoundingClientRect();
        return box && { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      }, label),
    );
  } finally {
    await page.send('POST', '/frame/parent');
  }
  const { x, y } = await until('the frame in its place', () =>
    page.run(
      async (frame, spot) => {
        frame.scrollIntoView({ block: 'nearest' });
        const place = () => {
          const box = frame.getBoundingClientRect();
          return {
            x: Math.round(box.x + frame.clientLeft + spot.x),
            y: Math.round(box.y + frame.clientTop + spot.y),
          };
        };
        const before = JSON.stringify(place());
        for (let tick = 0; tick < 2; tick++) await new Promise(requestAnimationFrame);
        return JSON.stringify(place()) === before && place();
      },
      frame,
      inFrame,
    ),
  );
  const mouse = [
    { type: 'pointerMove', origin: 'viewport', x, y, duration: 0 },
    { type: 'pointerDown', button: 0 },
    { type: 'pointerUp', button: 0 },
  ];
  await page.send('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: mouse }],
  });
}

/** The window's text without the questions that previews ask. */
function chatText(page) {
  return page.run(() => {
    const copy = document.body.cloneNode(true);
    for (const question of copy.querySelectorAll('[role=alertdialog]')) question.remove();
    return copy.textContent;
  });
}

async function signUpWithAWrongCodeFirst(desktop, page) {
  await page.type('input[type=email]', ADDRESS);
  await photograph(page, 'sign-in');
  await atSmallestSize(desktop, page, async () => {
    await photograph(page, 'sign-in-smallest');
    assert.ok(await page.run(() => document.querySelector('form').scrollWidth <= innerWidth));
  });
  await page.press(Key.enter);
  await page.click('input[type=checkbox]');
  await photograph(page, 'terms');
  await page.click({ css: 'button', text: 'Continue' });

  const code = await desktop.signInCode(ADDRESS);
  await page.type({ text: '000000' }, code === '111111' ? '222222' : '111111');
  await until('a refusal', () => page.run(() => !!document.querySelector('[role=alert]')));
  await photograph(page, 'code');
  await atSmallestSize(desktop, page, () => photograph(page, 'code-smallest'));
  await page.press(`${Key.backspace.repeat(6)}${code.slice(0, 3)}-${code.slice(3)}`);

  await page.type({ text: 'Your name' }, `Ada Lovelace${Key.enter}`);
  await photograph(page, 'tour');
  await atSmallestSize(desktop, page, () => photograph(page, 'tour-smallest'));
  for (const text of ['Next', 'Next', 'Get started']) await page.click({ css: 'button', text });
  await page.waitForText(', Ada Lovelace');
}

/** A plan of two steps, and the answer that is asked for after them. */
function scriptPlan(desktop) {
  const todos = [
    { id: 'read', content: 'Read the lease', status: 'pending' },
    {
      id: 'write',
      content: 'Write the summary',
      status: 'pending',
      dependsOn: ['read'],
    },
  ];
  const step = ({ content }, name, input) => {
    const when = `this step: ${content}`;
    return [
      { when, tools: [{ name, input }] },
      {
        when,
        text: 'The lease runs for five years at 2,400 a month, and the rent rises with the index. Notice is three months.',
      },
    ];
  };
  return desktop.script({
    replies: [
      {
        when: '"todo_update"',
        thinking: 'Plan it.',
        tools: [{ name: 'todo_update', input: { todos } }],
      },
      ...step(todos[0], 'file_read', { path: 'lease.txt' }),
      ...step(todos[1], 'file_write', {
        path: 'summary.md',
        content: '# Five years',
      }),
      { when: '## Write the summary', text: ANSWER },
    ],
  });
}

test('a new user signs in, has a plan rewrite a file, reverts it, and finds the chat after a restart', async (t) => {
  const desktop = await Desktop.create(t);
  desktop.write(`${WORKSPACE}/lease.txt`, 'Five years at 2,400 a month.');
  const summary = desktop.write(`${WORKSPACE}/summary.md`, 'My own notes');
  await scriptPlan(desktop);
  const app = await desktop.launch();
  let { page } = app;
  await signUpWithAWrongCodeFirst(desktop, page);
  await photograph(page, 'home-empty');

  await newTask(page);
  await photograph(page, 'chat-empty');
  await send(page, 'Summarise the lease');
  await page.waitForText('Suggested Action');
  assert.equal(readFileSync(summary, 'utf8'), '# Five years');
  assert.match(JSON.stringify(await desktop.modelRequests()), /Five years at 2,400/);
  await until('coloured code', () => page.run(() => !!document.querySelector('pre span[style]')));
  await photograph(page, 'chat');

  // What a plan's steps do is not told to the window, so the card takes a message of its own.
  await waitUntilIdle(page);
  const show = { name: 'show_file', input: { path: 'summary.md' } };
  await scriptAgent(desktop, { tools: [show] }, { text: 'Here it is.' });
  await send(page, 'Show the summary');
  await page.waitForText('Here it is.');
  await waitUntilIdle(page);

  const viewed = () => page.run(() => document.querySelector('aside .markdown')?.innerText.trim());
  // The card's buttons move when it learns of the backup, so that comes first.
  await until('the backup', () =>
    page.run(() => !!document.querySelector('[aria-label="Has a backup"]')),
  );
  await page.click({ text: 'Open in Viewer' });
  await until('the file', async () => (await viewed()) === 'Five years');
  await page.click({ text: 'Revert to previous version' });
  await page.waitForText('Restored summary.md from backup');
  assert.equal(readFileSync(summary, 'utf8'), 'My own notes');
  await until('the reverted file', async () => (await viewed()) === 'My own notes');

  await until('the stored results', async () =>
    (await hostedTable(page, 'messages')).includes('file_card'),
  );
  ({ page } = await desktop.restart(app));
  await page.waitForText('1 recent task');
  await page.click('main li button:first-child');
  await page.waitForText('Suggested Action');
  const chat = await page.run(() => document.querySelector('[role=log]').innerText);
  for (const text of ['Summarise the lease', 'Key terms', 'Write the summary', 'MD · 12 B'])
    assert.ok(chat.includes(text), text);
  assert.doesNotMatch(chat, /In queue/);
});

test('hostile output runs no script in the window, and a preview runs its own', async (t) => {
  const desktop = await Desktop.create(t);
  const html = `<h3>Budget</h3><table><tr><th>Item<th>Cost<tr><td>Rent<td>2,400</table><script>
    try { parent.hacked = true; } catch {}
    onload = () => {
      velmar.submit('Sent as it loaded');
      setTimeout(() => velmar.submit('Sent after it loaded'), 300);
      focus();
      document.querySelector('button').focus();
      parent.postMessage({ type: 'velmar-iframe-submit', data: 'Posted as it loaded' }, '*');
    };
  </script><button onclick="velmar.submit('Accent ' + getComputedStyle(document.body).getPropertyValue('--accent').trim())">Use accent</button>`;
  await scriptAgent(
    desktop,
    {
      tools: [
        { name: 'render_html', input: { html, title: 'Budget' } },
        { name: 'file_read', input: { path: 7 } },
      ],
    },
    {
      text: '<img src=x onerror="hacked=1"> [Click](javascript:hacked=1)\n:::choice:{"question":{},"options":[[]]}:::',
    },
    { text: 'Noted.', repeat: true },
  );
  const { page } = await desktop.launch();
  await signUp(desktop, page);
  await newTask(page);
  await send(page, 'Show the budget');
  await page.waitForText('Click');
  await waitUntilIdle(page);
  // What the preview's own script posts is only offered to the person, who may decline it.
  await page.waitForText('This preview wants to send "Posted as it loaded" as your message.');
  assert.doesNotMatch(await chatText(page), /as it loaded/);
  await page.click({ css: '[role=alertdialog] button', text: "Don't send" });
  await clickInFrame(page, 'Use accent');
  await page.waitForText('Accent #ff6b35');
  await page.waitForText('Noted.');
  await waitUntilIdle(page);
  // Drawn again when the task is reopened, the preview still sends nothing by itself.
  await page.click({ css: 'nav button', text: 'Home' });
  await page.click('main li button:first-child');
  await page.waitForText('This preview wants to send "Posted as it loaded" as your message.');
  await page.click({ css: '[role=alertdialog] button', text: "Don't send" });
  // By now the preview's own timer has tried to send as well.
  await page.run(() => new Promise((done) => setTimeout(done, 500)));
  await clickInFrame(page, 'Use accent');
  await until('the second click', async () =>
    (await chatText(page)).split('Accent #ff6b35').length > 2,
  );
  assert.doesNotMatch(await chatText(page), /as it loaded/);
  await page.click({ css: 'a', text: 'Click' });
  await photograph(page, 'preview');
  assert.deepEqual(await page.run(() => [typeof hacked, location.pathname]), ['undefined', '/']);
});

test('tasks are named, filed and found, and no text is lost while the services are down', async (t) => {
  const desktop = await Desktop.create(t);
  const { page } = await desktop.launch();
  await signUp(desktop, page);
  await page.click({ css: 'button', text: 'New folder' });
  await page.type({ text: 'My folder...' }, 'Clients');
  await page.click({ text: 'blue' });
  await photograph(page, 'folder-dialog');
  await page.type({ text: 'My folder...' }, Key.enter);
  await page.waitForText('Last active just now');

  await newTask(page);
  const choose = async (item) => {
    await page.click({ css: 'nav button', text: 'Task options' });
    await photograph(page, 'task-menu');
    await page.click({ css: '[role=menuitem]', text: item });
  };
  await choose('Rename');
  await page.press(`Acme lease${Key.enter}`);
  await choose('Move to folder');
  await photograph(page, 'move-dialog');
  await page.click({ css: 'dialog button', text: 'Clients' });
  await page.click({ css: 'nav button', text: 'Home' });
  await until('the filed task', async () => /Acme lease\s+Clients/.test(await page.text()));
  await photograph(page, 'home');

  await desktop.services.stop();
  await page.type('nav button', `${Key.control}k`);
  await photograph(page, 'palette');
  await page.type({ text: 'Type a command...' }, `acme${Key.enter}`);
  await send(page, 'Is anyone there?');
  await page.type('textarea', 'A second thought');
  await page.waitForText('Something went wrong. Please try again.');
  await page.click({ css: 'nav button', text: 'Home' });
  await page.click('main section:last-of-type li button:first-child');
  await page.waitForText('Is anyone there?');
  assert.equal(await page.run(() => document.querySelector('textarea').value), 'A second thought');

  desktop.run('xdotool', 'windowsize', '--sync', desktop.window(), '400', '300');
  await until('the sidebar to give way', () => page.run(() => !document.querySelector('nav')));
  await photograph(page, 'smallest');
  assert.ok(
    await page.run(() => {
      const { right, bottom } = document
        .querySelector('[title="Send message"]')
        .getBoundingClientRect();
      return right <= innerWidth && bottom <= innerHeight;
    }),
  );
  await page.click({ css: 'button', text: 'Show sidebar' });
  await page.waitForText('Acme lease');
  await photograph(page, 'smallest-sidebar');
});
