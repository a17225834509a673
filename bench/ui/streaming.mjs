// What a frame of a streamed answer costs in a long chat, against an empty one, in the real window.

import { Desktop, until } from '../../tests/journeys/harness/desktop.mjs';
import {
  hostedTable,
  newTask,
  scriptAgent,
  send,
  signUp,
  waitUntilIdle,
} from '../../tests/journeys/harness/user.mjs';

// A quick run (scripts/bench --quick) shows only that it runs to the end.
const quick = Boolean(process.env.VELMAR_BENCH_QUICK);
const MESSAGES = quick ? 20 : 200;
const LIMIT = 1.5;
/** Rounds of each kind, taken in turn, so that a busy moment of the machine weighs on both. */
const ROUNDS = quick ? 1 : 3;
const PARAGRAPH =
  'The **tenant** pays the rent monthly, and gives three months of notice.\n\n- Rent\n- Notice\n\n';

/** A model's stream that brings the text a word at a time. */
function streamOf(text) {
  const events = [
    { type: 'message_start', message: { usage: { input_tokens: 1 } } },
    { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } },
    ...text.split(/(?<= )/).map((word) => ({
      type: 'content_block_delta',
      index: 0,
      delta: { type: 'text_delta', text: word },
    })),
    { type: 'content_block_stop', index: 0 },
    { type: 'message_delta', delta: { stop_reason: 'end_turn' }, usage: { output_tokens: 1 } },
    { type: 'message_stop' },
  ];
  return events.map((event) => `event: ${event.type}\ndata: ${JSON.stringify(event)}\n\n`).join('');
}

async function storeLongChat(page) {
  const id = crypto.randomUUID();
  await hostedTable(page, 'conversations', { id, title: 'Long chat' });
  for (let index = 0; index < MESSAGES; index++) {
    const turn =
      index % 2
        ? { role: 'assistant', content: PARAGRAPH.repeat(3) }
        : { role: 'user', content: 'And the lease?' };
    await hostedTable(page, 'messages', { conversation_id: id, status: 'done', ...turn });
  }
}

/** Runs in the page: times each frame that it asks for, from its callback until it is painted. */
function timeFrames() {
  const request = requestAnimationFrame;
  window.requestAnimationFrame = (callback) =>
    request((time) => {
      const start = performance.now();
      callback(time);
      const { port1, port2 } = new MessageChannel();
      // A port left open stays alive, and every one of them makes the later frames dearer.
      port1.onmessage = () => {
        window.frameCosts.push(performance.now() - start);
        port1.close();
      };
      port2.postMessage(null);
    });
}

/** The mean, because the page's clock counts whole milliseconds. */
async function costPerFrame(desktop, page) {
  await scriptAgent(desktop, {
    body: streamOf(`${PARAGRAPH.repeat(30)}Finis.`),
    headers: { 'content-type': 'text/event-stream' },
    pace_ms: 15,
  });
  // A chat of an earlier round already holds the last word.
  const lastWords = () =>
    page.run(() => document.querySelector('[role=log]')?.textContent.split('Finis.').length ?? 1);
  const before = await lastWords();
  await page.run(() => (window.frameCosts = []));
  await send(page, 'Go on');
  await until('the last word', async () => (await lastWords()) > before);
  await waitUntilIdle(page);
  const costs = await page.run(() => window.frameCosts);
  return costs.reduce((sum, cost) => sum + cost) / costs.length;
}

function median(values) {
  return [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
}

async function openLongChat(page) {
  await page.click({ css: 'nav span', text: 'Long chat' });
  await until('every page of messages', () =>
    page.run((count) => {
      document.querySelector('[role=log]').scrollTop = 0;
      return document.querySelectorAll('article').length >= count;
    }, MESSAGES),
  );
}

const desktop = await Desktop.create({ after() {} });
try {
  const { page } = await desktop.launch();
  await signUp(desktop, page);
  await storeLongChat(page);
  await page.send('POST', '/refresh');
  await newTask(page);
  await page.run(timeFrames);

  // The first round only warms the engine up.
  await costPerFrame(desktop, page);
  const [empties, longs] = [[], []];
  for (let round = 0; round < ROUNDS; round++) {
    await newTask(page);
    empties.push(await costPerFrame(desktop, page));
    await openLongChat(page);
    longs.push(await costPerFrame(desktop, page));
  }
  const [empty, long] = [median(empties), median(longs)];

  const ratio = long / empty;
  console.log(
    `${ratio <= LIMIT ? 'met ' : 'MISS'} a streamed frame after ${MESSAGES} messages: ${long.toFixed(2)} ms; ` +
      `in an empty chat: ${empty.toFixed(2)} ms; ratio ${ratio.toFixed(3)} (target: at most ${LIMIT.toFixed(3)}; ` +
      `medians of ${ROUNDS} rounds)`,
  );
} finally {
  await desktop.close();
}
