import { act, fireEvent, render, screen } from '@testing-library/react';
import { expect, test } from 'vitest';
import { Dialog } from '@/components/Dialog';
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

test('the page makes way while a dialog floats over it, and comes back when it closes', async () => {
  const { rerender } = render(<BrowserPanel />);
  act(() => core.emit('browser-event', { type: 'open', url: 'https://a.test' }));
  await settle();
  const withDialog = (isOpen: boolean) => (
    <>
      <BrowserPanel />
      {isOpen && (
        <Dialog title="Rename" onClose={() => undefined}>
          Name
        </Dialog>
      )}
    </>
  );
  rerender(withDialog(true));
  await settle();
  rerender(withDialog(false));
  await settle();
  expect(core.argsOf('browser_update_bounds').map(({ x }) => x)).toEqual([-2, 0]);
});
