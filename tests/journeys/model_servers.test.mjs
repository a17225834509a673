// A local model's server, replayed from what a real one sent, through the local services.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { built, Desktop, until } from './harness/desktop.mjs';
import { newTask, photograph, scriptAgent, send, signUp, waitUntilIdle } from './harness/user.mjs';

const recorded = (name) => readFileSync(join(import.meta.dirname, 'streams/llama-server', name), 'utf8');

/** The status and the body of a whole recorded HTTP answer. */
function answerOf(name) {
  const [head, body] = recorded(name).split(/\r?\n\r?\n/, 2);
  return { status: Number(head.split(' ')[1]), body, headers: { 'content-type': 'application/json' } };
}

test("a local server that reads the prompt with keep-alives and then opens six calls at once has them all run", async (t) => {
  const desktop = await Desktop.create(t);
  const answer = recorded('six-tool-calls.sse');
  const ids = [...answer.matchAll(/"id":"(\w+)","name"/g)].map(([, id]) => id);
  assert.equal(ids.length, 6);
  await scriptAgent(desktop, { body: recorded('keep-alive-while-reading.sse') + answer, pace_ms: 100 });
  const { page } = await desktop.launch();
  await signUp(desktop, page);
  await newTask(page);
  const events = await page.record('agent-event');

  await send(page, 'Note the notice period of contract-v2.docx.');
  await until('the run to end', async () =>
    (await events()).some(({ type }) => type === 'done' || type === 'error'),
  );
  await waitUntilIdle(page);
  await photograph(page, 'six-calls');
  const results = (await events()).filter(({ type }) => type === 'tool_result');
  assert.deepEqual(results.map(({ id }) => id), ids);
  const bodies = (await desktop.modelRequests()).map((request) => request.body);
  assert.equal(new Set(bodies).size, bodies.length, 'a request was sent twice');
  assert.equal(bodies.filter((body) => JSON.parse(body).tools).length, 1);
});

test("a local server's thinking, text and tool call reach the window, and so does a context too small", async (t) => {
  const desktop = await Desktop.create(t);
  await scriptAgent(
    desktop,
    { body: recorded('thinking.sse') },
    { body: recorded('tool-use.sse') },
    { text: 'It is 391.' },
    answerOf('context-exceeded.http'),
  );
  const { page } = await desktop.launch();
  await signUp(desktop, page);
  await newTask(page);

  await send(page, 'Why is the sky blue?');
  await waitUntilIdle(page);
  await page.click({ text: 'Thinking' });
  await page.waitForText('shorter wavelengths like blue and violet are scattered');

  await send(page, 'What is 17*23? Use the calculator.');
  await page.waitForText('It is 391.');
  await waitUntilIdle(page);
  const text = await page.text();
  assert.match(text, /The calculator should return the product, which is 391/);
  const calls = (await desktop.modelRequests())
    .map((request) => JSON.parse(request.body))
    .filter((body) => body.tools);
  const results = calls.at(-1).messages.flatMap((message) =>
    Array.isArray(message.content) ? message.content.filter((block) => block.type === 'tool_result') : [],
  );
  assert.equal(results.length, 1);
  assert.match(JSON.stringify(results[0].content), /391/);
  const uses = calls.at(-1).messages.flatMap((message) =>
    Array.isArray(message.content) ? message.content.filter((block) => block.type === 'tool_use') : [],
  );
  assert.deepEqual(
    uses.map((use) => [use.name, use.input]),
    [['calc', { expression: '17*23' }]],
  );

  await send(page, 'And once more, with all the files.');
  const sentence =
    "The model's server has room for 4096 tokens, but this request needs 6249: its context must be raised, to at least 16384 tokens.";
  await waitUntilIdle(page);
  await page.waitForText(sentence);
  assert.doesNotMatch(await page.text(), /exceed_context_size_error|n_prompt_tokens/);
});

test('a model server that refuses, does not know the model, is overloaded or cannot be reached says what to check', async (t) => {
  const desktop = await Desktop.create(t);
  const refusal = (status, message) => ({
    status,
    body: JSON.stringify({ type: 'error', error: { type: 'refused', message } }),
    headers: { 'content-type': 'application/json' },
  });
  // One that fails in the middle of its answer, each time that the call is tried.
  const broken = {
    body: `event: error\ndata: ${JSON.stringify({ type: 'error', error: { type: 'overloaded_error', message: 'Overloaded' } })}\n\n`,
  };
  await scriptAgent(
    desktop,
    refusal(401, 'invalid x-api-key'),
    refusal(404, 'model: scripted'),
    broken,
    broken,
    broken,
    { ...refusal(529, 'Overloaded'), repeat: true },
  );
  const { page } = await desktop.launch();
  await signUp(desktop, page);
  const cases = [
    ['key', "The model's server refused the key (401: invalid x-api-key): check VELMAR_MODEL_KEY."],
    [
      'model',
      'The model\'s server does not know the model "scripted" (404: model: scripted): check VELMAR_MODEL, ' +
        "and that VELMAR_MODEL_URL is the server's base address.",
    ],
    ['stream', "The model's server is overloaded or failing (overloaded_error: Overloaded): try again later."],
    ['overloaded', "The model's server is overloaded or failing (529: Overloaded): try again later."],
  ];
  const ask = async (name, sentence) => {
    await newTask(page);
    await send(page, `Is the ${name} right?`);
    if (typeof sentence === 'string') await page.waitForText(sentence);
    else await until(`the text ${sentence}`, async () => sentence.test(await page.text()));
    await waitUntilIdle(page);
    assert.doesNotMatch(await page.text(), /Something went wrong|"error"|API error/);
    await photograph(page, `model-${name}`);
  };
  for (const [name, sentence] of cases) await ask(name, sentence);

  const port = new URL(desktop.env.VELMAR_BACKEND_URL).port;
  await desktop.services.stop();
  desktop.services = desktop.start(built('velmar-services'), ['--port', port], {
    VELMAR_MODEL_URL: 'http://127.0.0.1:9',
    VELMAR_MODEL: 'scripted',
  });
  await desktop.services.firstLine();
  await ask('address', /The model's server cannot be reached at http:\/\/127\.0\.0\.1:9 \(.+\): check that it runs, and that VELMAR_MODEL_URL is its address\./);
});
