import { expect, test } from 'vitest';
import { hosted, refusal, sessionFor, tokenFor } from '@/testing/hosted';
import { settle, withSignedInUser } from '@/testing/signedIn';
import { setAccessToken } from './client';
import {
  ensureConversation,
  fetchConversation,
  fetchConversations,
  fetchFolders,
  getSignedFileUrl,
  mergeProfileSettings,
  type Message,
  saveUserMessage,
  updateMessageMetadata,
  verifyCode,
} from './index';

withSignedInUser();

test.each([
  ['20 s to live', tokenFor(20), 'renewed'],
  ['60 s to live', tokenFor(60), 'kept'],
  ['an unreadable payload', 'e30.%%%.c2ln', 'kept'],
])('a token with %s is %s', async (_, old, fate) => {
  const renewed = tokenFor(7200);
  hosted.on('POST verify', () => sessionFor('ada'));
  hosted.on('POST token', () => sessionFor('ada', renewed));
  await verifyCode('ada@example.com', '123456');
  setAccessToken(old);

  await fetchFolders();
  expect(renewed).toMatch(/[-_]/);
  expect(hosted.requests.at(-1)?.token).toBe(fate === 'kept' ? old : renewed);
});

test.each([
  ['no answer', () => Promise.reject(new TypeError('Load failed')), 3],
  ['status 503', () => refusal(503), 3],
  ['a refused token', () => refusal(401, { code: 'PGRST301' }), 3],
  ['status 403', () => refusal(403), 1],
])('saving a message after %s', async (_, respond, attempts) => {
  hosted.on('POST messages', respond);
  const failure = saveUserMessage('c', { id: 'm', content: 'hi' } as Message).catch(
    (error: unknown) => error,
  );
  await settle(3000);
  expect(await failure).toBeInstanceOf(Error);
  expect(hosted.bodiesOf('POST messages')).toHaveLength(attempts);
});

test('quick changes of the settings are all kept', async () => {
  let settings: unknown = { a: 0 };
  hosted.on('GET profiles', () => ({ settings }));
  hosted.on('PATCH profiles', ({ body }) => void (settings = body.settings));
  await Promise.all([mergeProfileSettings({ b: 1 }), mergeProfileSettings({ c: 2 })]);
  expect(settings).toEqual({ a: 0, b: 1, c: 2 });
});

test('a conversation is ensured once, and again only after a failure', async () => {
  const ensure = () => ensureConversation({ id: 'c', title: 'T' });
  hosted.on('POST conversations', () => refusal(500));
  await Promise.allSettled([ensure(), ensure()]);
  hosted.on('POST conversations', () => undefined);
  await ensure();
  await ensure();
  expect(hosted.bodiesOf('POST conversations')).toHaveLength(2);
});

test.each([
  [2500, 3],
  [Infinity, 6],
])('an update of a row that appears after %d ms takes %i attempts', async (delay, attempts) => {
  const appearsAt = Date.now() + delay;
  hosted.on('PATCH messages', () => (Date.now() < appearsAt ? [] : [{}]));
  void updateMessageMetadata('m', {});
  await settle(60_000);
  expect(hosted.bodiesOf('PATCH messages')).toHaveLength(attempts);
});

test('a missing row is null, and a page without a limit has fifty rows', async () => {
  await fetchConversations({ offset: 40 });
  expect(Object.fromEntries(hosted.requests[0]?.query ?? [])).toMatchObject({
    offset: '40',
    limit: '50',
  });
  hosted.on('GET conversations', () => refusal(406, { code: 'PGRST116' }));
  expect(await fetchConversation('c')).toBeNull();
});

test('a signed address is used until five minutes before it expires', async () => {
  hosted.on('POST a.png', () => ({ signedURL: `/${hosted.requests.length}` }));
  const first = await getSignedFileUrl('a.png');
  await settle(3_299_000);
  expect(await getSignedFileUrl('a.png')).toBe(first);
  await settle(1000);
  expect(await getSignedFileUrl('a.png')).not.toBe(first);
});
