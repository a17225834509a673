import { act, fireEvent, render, screen } from '@testing-library/react';
import { expect, test } from 'vitest';
import { core } from '@/testing/core';
import { settle, withSignedInUser } from '@/testing/signedIn';
import { FileHistoryPage } from './FileHistoryPage';

withSignedInUser();

const entry = {
  backup_path: '/home/ada/.velmar/file_history/250101120000000-contract.docx',
  original_path: '/home/ada/Documents/contract.docx',
  workspace: '/home/ada/Documents',
  filename: 'contract.docx',
  reason: 'file_write',
  timestamp: '2025-01-01T12:00:00',
  size_bytes: 2048,
};

test('a history that cannot be listed says why, and is not shown as empty', async () => {
  const reason =
    "The file history cannot be listed: the file history's manifest is larger than 256 MiB.";
  core.refuse('list_file_history', reason);
  render(<FileHistoryPage />);
  await act(() => settle());
  expect(screen.getByRole('alert').textContent).toContain(reason);
  expect(screen.queryByText('No file history yet')).toBeNull();

  core.answer('list_file_history', () => [entry]);
  fireEvent.click(screen.getByTitle('Refresh'));
  await act(() => settle());
  expect(screen.queryByRole('alert')).toBeNull();
  expect(screen.getByText('~/Documents/contract.docx')).toBeTruthy();
});
