import { act, render } from '@testing-library/react';
import { BrowserRouter } from 'react-router';
import { expect, test } from 'vitest';
import { useChatStore } from '@/stores/chat';
import { core } from '@/testing/core';
import { settle, withSignedInUser } from '@/testing/signedIn';
import { DesktopNavigation } from './DesktopNavigation';

withSignedInUser();

function mount(): void {
  render(
    <BrowserRouter>
      <DesktopNavigation />
    </BrowserRouter>,
  );
}

const where = () => `${location.pathname}${location.search}`;

test('the tray’s New Chat shows a fresh task on the main page', async () => {
  history.replaceState(null, '', '/settings');
  core.answer('take_deep_links', () => []);
  mount();
  const before = useChatStore.getState().activeSessionId;
  act(() => core.emit('tray:new-chat', null));
  await act(() => settle());
  const { activeSessionId, sessions } = useChatStore.getState();
  expect(where()).toBe('/');
  expect(activeSessionId).not.toBe(before);
  expect(sessions[activeSessionId!]).toBeDefined();
});

test('a link that came before the window listened, and one after, each lead to their screen', async () => {
  history.replaceState(null, '', '/');
  const waiting = [['velmar://folders/7?a=b'], [], ['velmar://file-history']];
  core.answer('take_deep_links', () => waiting.shift() ?? []);
  mount();
  await act(() => settle());
  expect(where()).toBe('/folders/7?a=b');

  act(() => core.emit('deep-link', null));
  await act(() => settle());
  expect(where()).toBe('/file-history');
});
