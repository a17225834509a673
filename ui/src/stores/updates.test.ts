import { expect, test, vi } from 'vitest';
import { core } from '@/testing/core';
import { checkForUpdate, forceCheck, installUpdate, useUpdateStore } from './updates';

test('only a completed check delays the next, and two presses start one download', async () => {
  vi.spyOn(console, 'warn').mockReturnValue();
  core.refuse('updater.check', 'offline');
  expect(await forceCheck()).toBe('failed');
  core.answer('updater.check', () => ({ version: '2.9.0', body: null }));
  await checkForUpdate();
  await checkForUpdate();
  expect(core.argsOf('updater.check')).toHaveLength(2);

  await Promise.all([installUpdate(), installUpdate()]);
  expect(core.argsOf('updater.download_and_install')).toHaveLength(1);
  expect(useUpdateStore.getState().phase).toBe('ready');
});
