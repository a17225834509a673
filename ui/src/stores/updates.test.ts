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

test('the download’s progress follows the core’s reports', async () => {
  useUpdateStore.setState(useUpdateStore.getInitialState());
  core.answer('updater.check', () => ({ version: '3.0.0', body: null }));
  expect(await forceCheck()).toBe('found');

  const seen: number[] = [];
  const report = (event: object) => {
    core.emit('updater:download', event);
    seen.push(useUpdateStore.getState().progress);
  };
  core.answer('updater.download_and_install', () => {
    report({ event: 'started', contentLength: 200 });
    report({ event: 'progress', chunkLength: 50 });
    report({ event: 'progress', chunkLength: 100 });
    report({ event: 'finished' });
  });
  await installUpdate();
  expect(seen).toEqual([0, 25, 75, 75]);
  expect(useUpdateStore.getState()).toMatchObject({ phase: 'ready', progress: 100 });
});
