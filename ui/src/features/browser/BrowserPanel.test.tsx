import { act, fireEvent, render, screen } from '@testing-library/react';
import { expect, test } from 'vitest';
import { core } from '@/testing/core';
import { settle, withSignedInUser } from '@/testing/signedIn';
import { BrowserPanel } from './BrowserPanel';

withSignedInUser();

test('the panel opens once, completes an address, and closes with Escape', async () => {
  render(<BrowserPanel />);
  for (const url of ['https://a.test', 'https://b.test'])
    act(() => core.emit('browser-event', { type: 'open', url }));
  const address = screen.getByLabelText('Address');
  fireEvent.change(address, { target: { value: ' c.test ' } });
  fireEvent.submit(address);
  fireEvent.keyDown(address, { key: 'Escape' });
  await settle();
  expect(core.argsOf('browser_open')).toMatchObject([{ url: 'https://a.test' }]);
  expect(core.argsOf('browser_navigate_to')).toEqual([{ url: 'https://c.test' }]);
  expect(core.argsOf('browser_close')).toHaveLength(1);
});
