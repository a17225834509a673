import { expect, test } from 'vitest';
import { core } from '@/testing/core';
import { hosted } from '@/testing/hosted';
import { withSignedInUser } from '@/testing/signedIn';
import { hydrateDeviceSettings } from './settings';

withSignedInUser();

test('the core gets the stored limits, and the usual ones in place of nonsense', async () => {
  hosted.on('GET profiles', () => ({
    settings: { fileHistoryMaxVersions: 40, fileHistoryMaxStorageMb: 0 },
  }));
  await hydrateDeviceSettings();
  await expect
    .poll(() => core.argsOf('set_file_history_config'))
    .toEqual([{ enabled: true, maxVersions: 40, maxStorageMb: 500 }]);
});
