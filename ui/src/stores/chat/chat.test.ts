import { describe, expect, test } from 'vitest';
import type { Fields } from '@/lib/values';
import { core } from '@/testing/core';
import { hosted, refusal } from '@/testing/hosted';
import { emit, settle, withSignedInUser, WORKSPACE } from '@/testing/signedIn';
import { failureText } from './answer';
import * as chat from './index';

withSignedInUser();

const state = chat.useChatStore.getState;
const transcript = (id: string) =>
  chat.messagesOf(id).map(({ content, status }) => `${content}:${status}`);
const sent = () => core.argsOf('chat_send').map(({ message }) => message);
const attachment = (name: string) => ({
  id: name,
  file: { name, type: '', size: 1, arrayBuffer: async () => new ArrayBuffer(1) } as File,
});

async function running(...texts: string[]): Promise<string> {
  const id = chat.createSession();
  for (const text of texts) void chat.sendMessage(id, text);
  await settle();
  return id;
}

async function answer(id: string, text: string, storedId: string | null = null): Promise<void> {
  emit(id, 'text_delta', { text });
  emit(id, 'done', { assistant_message_id: storedId });
  await settle();
}

describe('the queue', () => {
  test('a second message waits, and then runs with the first exchange as its history', async () => {
    const id = await running('one', 'two');
    expect(sent()).toEqual(['one']);

    await answer(id, 'A');
    await settle(100);
    expect(chat.isLive(id)).toBe(true);
    expect(core.argsOf('chat_send')[1]).toMatchObject({
      message: 'two',
      workspace: WORKSPACE,
      history: [
        { role: 'user', content: 'one' },
        { role: 'assistant', content: 'A' },
      ],
    });
  });

  test('a window that draws no frames still starts the next message', async () => {
    const id = await running('one');
    await answer(id, 'A');
    expect(state().streaming[id]?.finalized).toBe(true);
    await chat.sendMessage(id, 'two');
    expect(sent()).toEqual(['one', 'two']);
  });

  test('a stop keeps the partial answer and holds the queue until it is run by hand', async () => {
    const id = await running('one', 'two');
    chat.stopAgent(id);
    await answer(id, 'Half');
    expect(transcript(id)).toEqual(['one:done', 'two:queued', 'Half:done']);
    expect(sent()).toEqual(['one']);

    await chat.runQueuedMessage(id, chat.messagesOf(id)[1]!.id);
    expect(sent()).toEqual(['one', 'two']);
  });

  test('a stop before the core knew of the run still stops it', async () => {
    const id = chat.createSession();
    const sending = chat.sendMessage(id, 'one');
    chat.stopAgent(id);
    core.answer('chat_stop', () => emit(id, 'done'));
    await sending;
    expect(chat.isLive(id)).toBe(false);
  });

  test('a refused send leaves the message queued and the task idle', async () => {
    core.refuse('chat_send', 'no');
    const id = await running('one');
    expect([transcript(id), chat.isLive(id), state().activeMessageId]).toEqual([
      ['one:queued'],
      false,
      {},
    ]);
  });

  test('a queued message waits for its attachments, and goes without one that failed', async () => {
    const id = await running('one');
    core.answer('copy_file_to_workspace', ({ filename }) =>
      filename === 'bad'
        ? Promise.reject('full')
        : new Promise((done) => setTimeout(done, 500, '/copy')),
    );
    await chat.sendMessage(id, 'two', [attachment('bad'), attachment('good')]);
    await answer(id, 'A');
    await settle(500);
    expect(core.argsOf('chat_send')[1]?.attachments).toEqual([
      {
        id: 'good',
        filename: 'good',
        mime_type: 'application/octet-stream',
        size_bytes: 1,
        local_path: '/copy',
      },
    ]);
  });

  test('a task whose folder is gone runs in the default one', async () => {
    const id = await running();
    chat.setSessionWorkspace(id, '/gone');
    core.refuse('check_path_exists', 'no');
    await chat.sendMessage(id, 'one');
    expect([core.argsOf('chat_send')[0]?.workspace, state().sessions[id]?.workspacePath]).toEqual([
      WORKSPACE,
      null,
    ]);
  });
});

describe('steering', () => {
  test('a delivered interjection is stored as done, after it was saved', async () => {
    const id = await running('one');
    void chat.interjectMessage(id, 'left');
    emit(id, 'interjection_received', { message_id: chat.messagesOf(id)[1]!.id });
    await answer(id, '');
    expect(hosted.requests.slice(-2).map(({ body }) => body.status)).toEqual(['queued', 'done']);
    expect(sent()).toEqual(['one']);
  });

  test.each(['refused', 'never taken in'])('one that is %s runs next, once', async (fate) => {
    if (fate === 'refused') core.refuse('chat_interject', 'Agent not running');
    const id = await running('one');
    await chat.interjectMessage(id, 'left');
    await answer(id, 'A');
    await answer(id, 'B');
    expect(sent()).toEqual(['one', 'left']);
    expect(chat.messagesOf(id)[1]).toMatchObject({
      status: 'done',
      metadata: { interjection: false },
    });
  });
});

describe('storing', () => {
  test('messages follow the task’s row, also when its folder cannot be read', async () => {
    hosted.on('GET projects', () => refusal(500));
    const id = chat.createSession('folder');
    for (const text of ['one', 'two']) void chat.sendMessage(id, text);
    await settle();
    expect(hosted.requests.map(({ route, body }) => body.content ?? route)).toEqual([
      'GET projects',
      'POST conversations',
      'one',
      'two',
    ]);
  });

  test('the answer takes the stored id, titles the task and completes the stored row', async () => {
    hosted.on('GET messages', () => [
      {
        id: 'stored',
        tool_calls: [{ id: 't', name: 'file_write', extra: 1 }],
        metadata: { kept: true },
      },
    ]);
    const id = await running('one');
    const output = '{"status":"file_written","filePath":"/w/a.md","filename":"a.md"}';
    emit(id, 'tool_use_start', { id: 't', name: 'file_write', input: {} });
    emit(id, 'tool_result', { id: 't', output, is_error: false });
    await answer(id, `a\n${'😀'.repeat(70)}`, 'stored');

    expect(chat.messagesOf(id)[1]?.id).toBe('stored');
    expect(hosted.bodiesOf('PATCH conversations')).toEqual([{ title: `a ${'😀'.repeat(58)}` }]);
    expect(hosted.bodiesOf('PATCH messages')).toMatchObject([
      { tool_calls: [{ id: 't', extra: 1, result: output }] },
      {
        metadata: {
          kept: true,
          files: [{ filePath: '/w/a.md', mimeType: 'application/octet-stream' }],
        },
      },
    ]);
  });

  test('an answer that spans two pages is shown whole, and once', async () => {
    const rows: Fields[] = Array.from({ length: 43 }, (_, index) => ({
      id: `m${index}`,
      role: index >= 1 && index <= 4 ? 'assistant' : 'user',
      content: `${index}`,
      created_at: `2026-01-01T00:00:00.0000${String(index).padStart(2, '0')}Z`,
    }));
    hosted.on('GET messages', ({ query }) =>
      rows
        .filter((row) => `lt.${row.created_at}` < (query.get('created_at') ?? 'z'))
        .reverse()
        .slice(0, Number(query.get('limit'))),
    );
    await chat.loadMessages('c');
    expect(state().hasMoreMessages.c).toBe(true);
    await chat.loadOlderMessages('c');
    expect(transcript('c').slice(0, 3)).toEqual(['0:done', '1\n\n2\n\n3\n\n4:done', '5:done']);
    expect(state().hasMoreMessages.c).toBe(false);
  });
});

test('deltas reach the store once a frame', async () => {
  const id = await running('one');
  let updates = 0;
  const stop = chat.useChatStore.subscribe(() => updates++);
  for (const text of 'abc') emit(id, 'text_delta', { text });
  emit('unknown', 'text_delta', { text: 'x' });
  await settle(20);
  stop();
  expect([updates, state().streaming[id]?.content]).toEqual([1, 'abc']);
});

test('what is said before and after a tool call makes two paragraphs', async () => {
  const id = await running('one');
  emit(id, 'text_delta', { text: 'Let me look.' });
  emit(id, 'tool_use_start', { id: 't', name: 'calc' });
  await answer(id, '# Result');
  expect(chat.messagesOf(id)[1]?.content).toBe('Let me look.\n\n# Result');
});

const NOTES = '\n\n--- Partial results recovered ---\nthe site timed out';
const TOO_SMALL =
  "The model's server has room for 4096 tokens, but this request needs 6249: its context must be raised, to at least 16384 tokens.";
const AWAY =
  "The model's server cannot be reached at http://127.0.0.1:9 (Connection timed out): check that it runs, and that VELMAR_MODEL_URL is its address.";
const BUSY =
  "The model's server is overloaded or failing (overloaded_error: Overloaded): try again later.";
test.each([
  ['', 'safety:loop_detected: timed out', 'The agent entered a loop. Try a different approach.'],
  ['', 'Token budget exceeded', 'Token budget exceeded. Try a more focused request.'],
  ['', `HTTP 500${NOTES}`, `Something went wrong. Please try again.${NOTES}`],
  ['So far', `Tool call limit${NOTES}`, `So far${NOTES}`],
  ['', `API error (400 Bad Request): ${TOO_SMALL}`, TOO_SMALL],
  ['So far', `API error (400 Bad Request): ${TOO_SMALL}`, `So far\n\n${TOO_SMALL}`],
  ['', `API error (502 Bad Gateway): ${AWAY}`, AWAY],
  ['So far', `stream_error:overloaded_error: ${BUSY}`, `So far\n\n${BUSY}`],
  [
    '',
    `API error (400 Bad Request): {"message": "${TOO_SMALL}"}`,
    'Something went wrong. Please try again.',
  ],
])('a failure after %j with %j is explained', (streamed, error, text) => {
  expect(failureText(streamed, error)).toBe(text);
});

test('panes keep their tasks, and number one to three', async () => {
  const first = chat.createSession();
  for (let count = 0; count < 3; count++) chat.addPane();
  const panes = state().paneSessionIds;
  expect([panes[0], new Set(panes).size, state().activeSessionId]).toEqual([first, 3, panes[2]]);
  for (const index of [2, 1, 0]) chat.removePane(index);
  expect([state().paneSessionIds, state().activeSessionId]).toEqual([[first], first]);
  await settle();
});
