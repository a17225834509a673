import { expect, onTestFinished, test, vi } from 'vitest';
import { fetchConversations, fetchFolders, verifyCode } from '@/data';
import { createSession, loadSessions, messagesOf, useChatStore } from '@/stores/chat';
import { useFolderStore } from '@/stores/folders';
import { core } from '@/testing/core';
import { hosted, refusal, sessionFor, tokenFor } from '@/testing/hosted';
import { emit, settle, withSignedInUser } from '@/testing/signedIn';
import { startMemorySync } from './memorySync';
import { startRelay } from './relay';
import { startReloadOnReturn } from './reload';
import { startSyncQueue } from './syncQueue';
import { startTokenSupply } from './tokenSupply';

withSignedInUser();

async function start(loop: () => () => void): Promise<void> {
  onTestFinished(loop());
  await settle();
}

test('messages from a phone run in turn and once, and the phone can stop them', async () => {
  const phone = { clientContext: 'mobile_remote' };
  const row = (id: string, conversation_id: string, metadata: object) => ({
    id,
    conversation_id,
    metadata,
    content: id,
    role: 'user',
    status: 'queued',
  });
  const queued = [
    row('lost', 'gone', phone),
    row('typed', 'other', {}),
    row('one', 'c', phone),
    row('two', 'c', phone),
  ];
  hosted.on('GET messages', ({ query }) =>
    query.has('status') ? queued : [{ id: 'old', content: 'old' }],
  );
  hosted.on('GET conversations', ({ query }) =>
    query.get('id') === 'eq.c' ? { id: 'c' } : refusal(406, { code: 'PGRST116' }),
  );
  await start(startRelay);
  expect(core.argsOf('chat_send')).toMatchObject([{ message: 'one', workspace: '~', history: [] }]);
  expect(messagesOf('c').map(({ content }) => content)).toEqual(['old', 'one', 'two']);

  emit('c', 'done');
  hosted.on('GET agent_commands', () =>
    ['c', 'idle'].map((id) => ({ id, conversation_id: id, command_type: 'stop_agent' })),
  );
  await settle(30_000);
  expect(core.argsOf('chat_send').map(({ message }) => message)).toEqual(['one', 'two']);
  expect(core.argsOf('chat_stop')).toEqual([{ sessionId: 'c' }]);
  expect(hosted.bodiesOf('PATCH conversations')).toMatchObject([{ agent_lock_id: null }]);
  expect(hosted.bodiesOf('PATCH agent_commands').map(({ status }) => status)).toEqual([
    'acknowledged',
    'executed',
    'acknowledged',
    'executed',
  ]);
});

test('the sync queue keeps what failed and what waits behind it', async () => {
  const entry = (op: object, age = 0) => ({
    op,
    createdAt: Date.now() - age,
    retries: 0,
    note: 'kept',
  });
  const upsert = (id: string) =>
    entry({ type: 'upsert_conversation', payload: { session: { id } } });
  const update = (id: string, age?: number) =>
    entry({ type: 'update_conversation', payload: { id, updates: { title: id } } }, age);
  localStorage.setItem(
    'velmar:syncQueue',
    JSON.stringify([
      upsert('a'),
      update('a'),
      upsert('twice'),
      update('b'),
      update('stale', 604_800_000),
      null,
    ]),
  );
  hosted.on('POST conversations', ({ body }) =>
    refusal(409, body.id === 'a' ? { code: '23503' } : {}),
  );

  await start(startSyncQueue);
  expect(JSON.parse(localStorage.getItem('velmar:syncQueue') ?? '')).toEqual([
    { ...upsert('a'), retries: 1 },
    update('a'),
  ]);
  expect(hosted.bodiesOf('PATCH conversations')).toEqual([{ title: 'b' }]);
});

test('memory is copied when it changed, even by one letter in the middle', async () => {
  const texts = ['a', 'a', 'b'].map((letter) => '.'.repeat(150) + letter + '.'.repeat(150));
  const unread = [...texts];
  core.answer('read_memory_files', () => ({ user_content: unread.shift(), project_content: null }));
  await start(startMemorySync);
  await settle(120_000);
  expect(hosted.bodiesOf('POST memory_files').map(({ content }) => content)).toEqual([
    texts[0],
    texts[2],
  ]);
});

test.each([
  ['focus', () => window.dispatchEvent(new Event('focus'))],
  ['waking from sleep', () => core.emit('power:did-wake', null)],
])('%s renews the core’s token, but not at first and not twice in a minute', async (_, wake) => {
  const renewed = tokenFor(7200);
  hosted.on('POST verify', () => sessionFor('ada'));
  hosted.on('POST token', () => sessionFor('ada', renewed));
  await verifyCode('ada@example.com', '123456');
  await start(startTokenSupply);

  const refreshes = [];
  for (const wait of [10_000, 120_000, 30_000]) {
    await settle(wait);
    wake();
    await settle();
    refreshes.push(hosted.bodiesOf('POST token').length);
  }
  expect(refreshes).toEqual([0, 1, 1]);
  expect(core.argsOf('set_auth_token').at(-1)).toEqual({ jwt: renewed });
});

test('the lists are read again when the service answers after it could not be reached', async () => {
  await start(startReloadOnReturn);
  const away = () => {
    throw new TypeError('Load failed');
  };
  hosted.on('GET conversations', away);
  hosted.on('GET projects', away);
  await loadSessions();
  await fetchFolders().catch(() => undefined);

  hosted.on('GET conversations', () => [{ id: 'c', title: 'Lease' }]);
  hosted.on('GET projects', () => [{ id: 'p', name: 'Contracts' }]);
  // Whatever kept it away, the next answer tells that it is back.
  await fetchConversations();
  await settle();
  expect(Object.values(useChatStore.getState().sessions).map(({ title }) => title)).toEqual([
    'Lease',
  ]);
  expect(useFolderStore.getState().projects.map(({ name }) => name)).toEqual(['Contracts']);
});

test('a task made while the service was away is still there when the lists are read again', async () => {
  await start(startReloadOnReturn);
  vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Load failed')));
  await loadSessions();
  const made = createSession();
  await settle();

  vi.stubGlobal('fetch', hosted.fetch);
  hosted.on('GET conversations', () => [{ id: 'c', title: 'Lease' }]);
  await fetchConversations();
  await settle();
  expect(Object.keys(useChatStore.getState().sessions).sort()).toEqual(['c', made].sort());
});
