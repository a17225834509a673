import { act, render, screen } from '@testing-library/react';
import { expect, test } from 'vitest';
import { core } from '@/testing/core';
import { settle, withSignedInUser } from '@/testing/signedIn';
import { IndexBanner } from './IndexBanner';

withSignedInUser();

const WORKSPACE = '/home/ada/Contracts';

test.each([
  [{ status: 'indexing', indexed: 0, total: 0 }, 'Setting up workspace...'],
  [{ status: 'indexing', indexed: 3, total: 4 }, 'Indexing workspace... 3 / 4 files'],
  [{ status: 'optimizing', profiled: 1, total: 2 }, 'Optimizing search index... 1 / 2 documents'],
  [{ status: 'ready', indexed_count: 4 }, null],
  [{ status: 'error', error: 'Search model not available' }, null],
])(
  'the pane shows its own workspace’s index only while it is at work: %j',
  async (status, text) => {
    render(<IndexBanner workspace={`${WORKSPACE}/`} />);
    await act(() => settle());
    expect(core.argsOf('init_search_index')).toEqual([{ workspace: `${WORKSPACE}/` }]);

    act(() => {
      core.emit('search-index-status', { workspace: WORKSPACE, ...status });
      core.emit('search-index-status', {
        workspace: '/elsewhere',
        status: 'indexing',
        indexed: 1,
        total: 9,
      });
    });
    expect(screen.queryByRole('status')?.querySelector('p')?.textContent ?? null).toBe(text);
  },
);
