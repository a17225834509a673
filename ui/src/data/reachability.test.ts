import { expect, test } from 'vitest';
import { hosted, refusal } from '@/testing/hosted';
import { withSignedInUser } from '@/testing/signedIn';
import { fetchConversations, hostedIsReachable } from './index';

withSignedInUser();

test('the service counts as unreachable from a failed request until the next answer of any kind', async () => {
  const seen: boolean[] = [];
  const answers = [
    () => {
      throw new TypeError('Load failed');
    },
    () => refusal(500),
    () => [],
  ];
  for (const answer of answers) {
    hosted.on('GET conversations', answer);
    await fetchConversations().catch(() => undefined);
    seen.push(hostedIsReachable());
  }
  expect(seen).toEqual([false, true, true]);
});
