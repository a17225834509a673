import { act, fireEvent, render, screen } from '@testing-library/react';
import { expect, test, vi } from 'vitest';
import { hosted } from '@/testing/hosted';
import { settle, withSignedInUser } from '@/testing/signedIn';
import { UsagePage } from './UsagePage';

withSignedInUser();

test('each read, on refresh and on focus, reaches up to the moment it is made', async () => {
  const record = { input_tokens: 10, total_tokens: 1500, cache_read_tokens: 0 };
  hosted.on('GET usage_logs', ({ query }) =>
    query.getAll('created_at').some((bound) => bound.includes('12:05')) ? [record] : [],
  );
  vi.setSystemTime(new Date('2026-03-10T12:00:00Z'));
  render(<UsagePage />);
  await act(() => settle());
  expect(screen.getByText('No usage data yet')).toBeTruthy();

  vi.setSystemTime(new Date('2026-03-10T12:05:00Z'));
  fireEvent.click(screen.getByTitle('Refresh'));
  await act(() => settle());
  expect(screen.getByText('1.5K')).toBeTruthy();

  vi.setSystemTime(new Date('2026-03-10T12:09:00Z'));
  fireEvent.focus(window);
  await act(() => settle());
  const ends = hosted.requests.map(({ query }) => query.getAll('created_at').at(-1));
  expect(ends).toEqual([
    'lte.2026-03-10T12:00:00.000Z',
    'lte.2026-03-10T12:05:00.000Z',
    'lte.2026-03-10T12:09:00.000Z',
  ]);
});
