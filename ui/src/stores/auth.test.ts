import { beforeEach, expect, test } from 'vitest';
import { currentSession } from '@/data';
import { core } from '@/testing/core';
import { hosted, refusal, sessionFor } from '@/testing/hosted';
import { settle, withSignedInUser } from '@/testing/signedIn';
import * as auth from './auth';
import { createSession, sendMessage, useChatStore } from './chat';
import { createProject, useFolderStore } from './folders';

withSignedInUser();
const state = auth.useAuthStore.getState;

beforeEach(async () => {
  auth.useAuthStore.setState(auth.useAuthStore.getInitialState());
  hosted.on('POST verify', () => sessionFor('ada'));
  await auth.initialize();
});

test('a new address passes the terms, and no event lets it skip the onboarding', async () => {
  hosted.on('POST otp', ({ body }) => (body.create_user ? {} : refusal(422)));
  await auth.sendOtp('ada@example.com');
  expect(state()).toMatchObject({ otpStep: 'terms', error: null });

  await auth.confirmTerms();
  await settle(59_000);
  await auth.resendOtp();
  await settle(1000);
  await auth.resendOtp();
  expect(hosted.bodiesOf('POST otp').map((body) => body.create_user)).toEqual([false, true, true]);

  await auth.verifyOtp('123456');
  await settle();
  expect(state()).toMatchObject({ otpStep: 'onboarding', isAuthenticated: false });
  await auth.completeOnboarding('Ada');
  expect(state()).toMatchObject({ isAuthenticated: true, user: { name: 'Ada' } });
});

test('signing out leaves nothing of the user, even with the service out of reach', async () => {
  await auth.sendOtp('ada@example.com');
  await auth.verifyOtp('123456');
  await createProject('Clients', null);
  const id = createSession();
  await sendMessage(id, 'secret');

  hosted.on('POST logout', () => Promise.reject(new TypeError('Load failed')));
  await auth.signOut();
  await settle();
  expect(core.argsOf('chat_stop')).toEqual([{ sessionId: id }]);
  expect(core.argsOf('set_auth_token')).toEqual([{ jwt: '' }]);
  expect(useChatStore.getState()).toEqual(useChatStore.getInitialState());
  expect([useFolderStore.getState().projects, state().user, await currentSession()]).toEqual([
    [],
    null,
    null,
  ]);
});
